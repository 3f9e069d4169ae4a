// What the poll loop needs of a line: one exchange at a time, and whether the
// line is still there. SerialLink is the real one; tests put a device behind it.
#ifndef CORVALIN_HOST_POLLLINE_H
#define CORVALIN_HOST_POLLLINE_H

#include <QByteArray>
#include <QString>

struct ExchangeResult
{
    QByteArray reply;
    QByteArray stale;     // bytes found waiting before the frame went out, discarded
    int staleBytes = 0;
    bool writeFailed = false;
};

class PollLine
{
public:
    virtual ~PollLine() = default;

    // Sends the frame, then collects the reply: replyLen bytes or until the
    // timeout; for -1 until idleGapMs of silence; for 0 nothing.
    virtual ExchangeResult exchange(const QByteArray &frame, int replyLen, int timeoutMs, int idleGapMs) = 0;

    // The line went away (e.g. the other end of a pseudo-terminal closed).
    virtual bool lost() const = 0;
    virtual QString lostReason() const = 0;
};

#endif
