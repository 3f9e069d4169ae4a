// The serial line: opens a port with its settings and carries one exchange,
// a frame out and its reply back, with QSerialPort's blocking calls.
#ifndef CORVALIN_HOST_SERIALLINK_H
#define CORVALIN_HOST_SERIALLINK_H

#include "PollLine.h"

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

class SerialLink : public PollLine
{
public:
    bool open(const SerialSettings &settings, QString *error);
    void close();

    ExchangeResult exchange(const QByteArray &frame, int replyLen, int timeoutMs, int idleGapMs) override;
    bool lost() const override { return lost_; }
    QString lostReason() const override { return lostReason_; }

private:
    void noteError();

    QSerialPort port_;
    bool lost_ = false;
    QString lostReason_;
};

#endif
