#include "SerialLink.h"

#include <QElapsedTimer>

bool SerialLink::open(const SerialSettings &s, QString *error)
{
    port_.setPortName(s.name);
    if (!port_.open(QIODevice::ReadWrite)) {
        *error = QString("cannot open the port %1: %2").arg(s.name, port_.errorString());
        return false;
    }
    const QSerialPort::Parity parity = s.parity == 'E' ? QSerialPort::EvenParity
                                     : s.parity == 'O' ? QSerialPort::OddParity
                                                       : QSerialPort::NoParity;
    const QSerialPort::StopBits stopBits = s.stopBits == "2"   ? QSerialPort::TwoStop
                                         : s.stopBits == "1.5" ? QSerialPort::OneAndHalfStop
                                                               : QSerialPort::OneStop;
    const bool ok = port_.setBaudRate(s.baud)
        && port_.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits))
        && port_.setParity(parity)
        && port_.setStopBits(stopBits)
        && port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        *error = QString("cannot set up the port %1: %2").arg(s.name, port_.errorString());
        port_.close();
        return false;
    }
    port_.clear();
    return true;
}

void SerialLink::close()
{
    if (port_.isOpen())
        port_.close();
}

void SerialLink::noteError()
{
    const QSerialPort::SerialPortError e = port_.error();
    if (e == QSerialPort::ResourceError || e == QSerialPort::PermissionError
        || e == QSerialPort::DeviceNotFoundError || e == QSerialPort::NotOpenError) {
        lost_ = true;
        lostReason_ = port_.errorString();
    }
}

ExchangeResult SerialLink::exchange(const QByteArray &frame, int replyLen, int timeoutMs, int idleGapMs)
{
    ExchangeResult result;
    if (lost_ || !port_.isOpen()) {
        result.writeFailed = true;
        return result;
    }

    // A late reply to an earlier frame must not pass for this one's.
    // (Read what is there, not readAll(): that grows a 16 KiB buffer each call.)
    if (port_.bytesAvailable() > 0) {
        result.stale = port_.read(port_.bytesAvailable());
        result.staleBytes = result.stale.size();
    }

    if (port_.write(frame) != frame.size()) {
        result.writeFailed = true;
        noteError();
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    while (port_.bytesToWrite() > 0) {
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0 || !port_.waitForBytesWritten(left)) {
            result.writeFailed = port_.bytesToWrite() > 0;
            noteError();
            break;
        }
    }
    if (replyLen == 0 || result.writeFailed)
        return result;

    clock.restart();
    // A reply of any length may stream on; stop it at ten timeouts.
    const int hardLimitMs = replyLen < 0 ? 10 * timeoutMs : timeoutMs;
    while (replyLen < 0 || result.reply.size() < replyLen) {
        const qint64 available = port_.bytesAvailable();
        if (available > 0)
            result.reply += port_.read(replyLen > 0 ? qMin<qint64>(available, replyLen - result.reply.size()) : available);
        if (replyLen > 0 && result.reply.size() >= replyLen)
            break;
        int wait = timeoutMs - static_cast<int>(clock.elapsed());
        if (replyLen < 0 && !result.reply.isEmpty())
            wait = qMin(idleGapMs, hardLimitMs - static_cast<int>(clock.elapsed()));
        if (wait <= 0)
            break;
        if (!port_.waitForReadyRead(wait)) {
            noteError();
            if (lost_)
                break;
            if (replyLen < 0 && !result.reply.isEmpty())
                break; // the idle gap passed
            if (clock.elapsed() >= timeoutMs)
                break;
        }
    }
    return result;
}
