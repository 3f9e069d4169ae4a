// The serial line: opens a port with its settings and carries one exchange,
// a frame out and its reply back, with QSerialPort's blocking calls.
#ifndef CORVALIN_HOST_SERIALLINK_H
#define CORVALIN_HOST_SERIALLINK_H

#include <QByteArray>
#include <QSerialPort>
#include <QString>

struct SerialSettings
{
    QString name;   // port name (ttyUSB0) or path (/dev/pts/3)
    int baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    QString stopBits = "1";
};

struct ExchangeResult
{
    QByteArray reply;
    int staleBytes = 0;   // bytes found waiting before the frame went out, discarded
    bool writeFailed = false;
};

class SerialLink
{
public:
    bool open(const SerialSettings &settings, QString *error);
    void close();

    // Sends the frame, then collects the reply: replyLen bytes or until the
    // timeout; for -1 until idleGapMs of silence; for 0 nothing.
    ExchangeResult exchange(const QByteArray &frame, int replyLen, int timeoutMs, int idleGapMs);

    // The port went away (e.g. the other end of a pseudo-terminal closed).
    bool lost() const { return lost_; }
    QString lostReason() const { return lostReason_; }

private:
    void noteError();

    QSerialPort port_;
    bool lost_ = false;
    QString lostReason_;
};

#endif
