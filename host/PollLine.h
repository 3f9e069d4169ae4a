// What the poll loop needs of a line: one exchange at a time, a wait for the
// line to fall silent, and whether the line is still there. SerialLink is the
// real one; tests put a device behind it.
#ifndef CORVALIN_HOST_POLLLINE_H
#define CORVALIN_HOST_POLLLINE_H

#include <QByteArray>
#include <QString>

#include <functional>

struct ExchangeResult
{
    QByteArray reply;
    QByteArray waiting;    // found before the frame went out, discarded
    QByteArray mismatched; // dropped by the reply check, discarded
    bool writeFailed = false;
    // A stop was asked for (a signal) while it waited: cut short, it is
    // neither a reply nor a missing one.
    bool stopped = false;
    // When the line read the clock (CLOCK_MONOTONIC, ns) as the frame went
    // out and as the reply was in, so that its caller need not; -1 if not.
    qint64 sentNs = -1;
    qint64 doneNs = -1;
};

// Whether the bytes collected so far can be the start of the reply; bytes are
// dropped from the front (as stale) until they can.
typedef std::function<bool(const QByteArray &replySoFar)> ReplyCheck;

class PollLine
{
public:
    virtual ~PollLine() = default;

    // Discards what is waiting, sends the frame, then collects the reply:
    // replyLen bytes or until the timeout; for -1 until idleGapMs of silence;
    // for 0 nothing.
    virtual ExchangeResult exchange(const QByteArray &frame, int replyLen, int timeoutMs, int idleGapMs,
                                    const ReplyCheck &check) = 0;

    // Reads and discards until nothing has arrived for silenceMs, at most for
    // limitMs; returns what was discarded.
    virtual QByteArray awaitSilence(int silenceMs, int limitMs) = 0;

    // Whether exchange() fills ExchangeResult's sentNs and doneNs.
    virtual bool stampsExchanges() const { return false; }

    // The line went away (e.g. the other end of a pseudo-terminal closed).
    virtual bool lost() const = 0;
    virtual QString lostReason() const = 0;

    // Opens the line again after it was lost; false with why.
    virtual bool reopen(QString *error) = 0;
};

#endif
