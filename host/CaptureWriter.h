// Writes a field trace: every frame of the line to a pcap file through
// libpcap (one record each, behind the pseudo-header of CaptureFormat.h), and
// the session's setup to the sidecar beside it. Every record is flushed as it
// is written; with a size limit the trace goes on in a new file.
#ifndef CORVALIN_HOST_CAPTUREWRITER_H
#define CORVALIN_HOST_CAPTUREWRITER_H

#include "CaptureFormat.h"
#include "CaptureSetup.h"

#include <QFile>
#include <QString>
#include <QStringList>

typedef struct pcap pcap_t;
typedef struct pcap_dumper pcap_dumper_t;

namespace Capture {

// Microseconds since the epoch, as pcap timestamps count.
qint64 wallClockUs();

// The file name of part n of a trace (1 is the name given).
QString partPath(const QString &path, int part);

class CaptureWriter
{
public:
    CaptureWriter() = default;
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Creates the file and its sidecar. maxBytes > 0 starts a new part when
    // the next exchange would take the file beyond it (every part holds at
    // least one whole exchange). The setup's session, part and calls are the
    // writer's own from here on.
    bool open(const QString &path, const Setup &setup, qint64 maxBytes, QString *error);
    // Writes the sidecar as complete and closes the file.
    void close();
    bool isOpen() const { return dumper_ != nullptr; }

    // A call into the driver's lists, made before the next exchange: a line
    // of the calls file beside the part being written (the sidecar counts it).
    void addCall(HostCall call);
    // A setting of the host learnt after opening (the port, say).
    void setHostField(const QString &key, const QJsonValue &value);
    // The ComInfo words and the cyclic definitions the driver was given.
    void setDriverSetup(const QVector<int> &comWords, const QList<SetupVar> &variables);

    // The records of one exchange: any stale bytes, the request, the reply.
    // The header's direction and exchange number are set here.
    void stale(const QByteArray &bytes, qint64 timeUs = -1);
    void request(RecordHeader header, const QByteArray &frame, qint64 timeUs = -1);
    void reply(RecordHeader header, const QByteArray &bytes, qint64 timeUs = -1);

    // Syncs what was written since the last sync, once that is a second
    // ago: the last records before a pause (a line that went away) waited
    // for the next record otherwise.
    void syncIfDue();

    quint32 exchanges() const { return exchanges_; }
    QStringList files() const { return files_; }
    // The first write error, empty while all is well; writing stops at one.
    QString error() const { return error_; }

private:
    // noteUs: the time of the session note; -1 now.
    bool openPart(int part, qint64 noteUs);
    void closePart(bool complete);
    // timeUs: the time of the exchange's first record, which a new part's
    // note may not come after.
    void startExchange(int nextBytes, qint64 timeUs);
    void writeRecord(const RecordHeader &header, const QByteArray &payload, qint64 timeUs);
    void syncNow(qint64 timeUs);
    bool writeSidecar();

    QString path_;
    Setup setup_;
    qint64 maxBytes_ = 0;
    pcap_t *dead_ = nullptr;
    pcap_dumper_t *dumper_ = nullptr;
    qint64 fileBytes_ = 0;
    qint64 lastSyncUs_ = 0;
    bool unsynced_ = false; // written since the last sync: records or calls
    quint32 exchanges_ = 0; // exchanges whose reply is written
    quint32 started_ = 0;   // the exchange whose records have begun
    QStringList files_;
    QString error_;
    QFile calls_; // the calls made while this part is written
};

} // namespace Capture

#endif
