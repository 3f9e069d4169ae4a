// The serial line: opens a port with its settings (locked against other
// programs), carries one exchange at a time, and notices when the port goes
// away (hang-up, error, end of file) instead of polling a dead descriptor.
#ifndef CORVALIN_HOST_SERIALLINK_H
#define CORVALIN_HOST_SERIALLINK_H

#include "PollLine.h"
#include "Rs485.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <memory>

#include <termios.h>

class QLockFile;

struct SerialSettings
{
    QString name; // port name (ttyUSB0) or path (/dev/pts/3)
    int baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    QString stopBits = "1";
    Rs485Settings rs485;
};

class SerialLink : public PollLine
{
public:
    SerialLink();
    ~SerialLink() override;

    bool open(const SerialSettings &settings, QString *error);
    void close();

    ExchangeResult exchange(const QByteArray &frame, int replyLen, int timeoutMs, int idleGapMs,
                            const ReplyCheck &check) override;
    bool stampsExchanges() const override { return true; }
    QByteArray awaitSilence(int silenceMs, int limitMs) override;
    bool lost() const override { return lost_; }
    QString lostReason() const override { return lostReason_; }
    bool reopen(QString *error) override;

    // Set by a signal handler: a wait of exchange() or awaitSilence() ends
    // within a moment of it, however long its timeout.
    void watchStop(const volatile std::sig_atomic_t *flag) { stop_ = flag; }

    // The device path a port name stands for ("ttyUSB0" is /dev/ttyUSB0).
    static QString devicePath(const QString &name);

private:
    enum Wait {
        Data,
        Timeout,
        Again, // a signal or a slice of the wait: the wait is not over
        Stopped,
        Gone
    };
    bool stopAsked() const { return stop_ && *stop_; }
    Wait waitReadable(int waitMs);
    // Reads up to max bytes that are there now; false when the line is gone.
    // A read that brings less than it asked for has emptied the port: it is
    // the last (*drained, if given, says so).
    bool readNow(QByteArray *into, int max, bool *drained = nullptr);
    // Its timeout counts from startNs; *waited when the port made it wait.
    bool writeAll(const QByteArray &frame, int timeoutMs, qint64 startNs, bool *waited);
    void markLost(const QString &reason);
    void setMinimum(int bytes);

    SerialSettings settings_;
    int fd_ = -1;
    std::unique_ptr<QLockFile> lock_;
    Rs485Mode rs485_;
    termios termios_;        // the port's settings as set
    int minimum_ = 1;        // their VMIN: bytes that make the port readable
    qint64 charTimeNs_ = 0;  // one character on the line at the baud rate
    bool keepsPace_ = false; // replies take their time on the wire (no pseudo-terminal)
    int slowReplies_ = 0;    // timed replies in a row that took their wire time
    int sincePaceCheck_ = 0;
    static const int slowRepliesForPace = 8;
    static const int paceCheckEvery = 64;
    QByteArray replyBuffer_; // the last reply's block, used again when no one holds it
    // Bytes read behind a whole reply, and when the read that took the reply
    // found the port empty behind it (-1: not since the last wait or open).
    QByteArray behindReply_;
    qint64 emptiedNs_ = -1;
    bool lost_ = false;
    QString lostReason_;
    const volatile std::sig_atomic_t *stop_ = nullptr;
};

#endif
