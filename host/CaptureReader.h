// Reads a field trace back: the records of a pcap file through libpcap, their
// pseudo-headers checked, gathered into exchanges (stale bytes, request,
// reply). Every fault of the file is a message, never a crash.
#ifndef CORVALIN_HOST_CAPTUREREADER_H
#define CORVALIN_HOST_CAPTUREREADER_H

#include "CaptureFormat.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace Capture {

struct Exchange
{
    quint32 number = 0;
    QList<QByteArray> stale; // bytes discarded before the request went out
    RecordHeader request;
    QByteArray requestBytes;
    qint64 requestUs = 0;
    QList<QByteArray> staleDuring; // taken for a reply, judged not to be one, discarded
    bool hasReply = false;
    RecordHeader reply;
    QByteArray replyBytes;
    qint64 replyUs = 0;
};

struct CaptureFile
{
    QString session; // from the note that opens the file
    int part = 0;
    QList<Exchange> exchanges; // in order; the last may lack its reply (none read with a sink)
    QString error;             // empty when the whole file was read
    bool ok() const { return error.isEmpty(); }
};

// Takes each exchange of a file in order, once it is read whole (the last
// also without its reply, when the file ends in it); false stops the reading.
typedef std::function<bool(const Exchange &)> ExchangeSink;

// Reads a capture file. On a fault, error says what and where, and
// exchanges holds what was complete before it. With a sink the exchanges go
// to it instead, and only the one being read is held, however large the file.
CaptureFile readCaptureFile(const QString &path, const ExchangeSink &sink = ExchangeSink());

// The same from bytes in memory (the name is for messages).
CaptureFile readCaptureBytes(const QByteArray &bytes, const QString &name);

} // namespace Capture

#endif
