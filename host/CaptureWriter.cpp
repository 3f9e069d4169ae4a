#include "CaptureWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

namespace Capture {

namespace {

const qint64 FileHeaderBytes = 24;
const qint64 RecordHeaderBytes = 16;
// A pulled plug loses at most this much of what was already flushed.
const qint64 SyncEveryUs = 1000000;

qint64 recordBytes(int payload)
{
    return RecordHeaderBytes + HeaderLen + payload;
}

} // namespace

qint64 wallClockUs()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return qint64(tv.tv_sec) * 1000000 + tv.tv_usec;
}

QString partPath(const QString &path, int part)
{
    if (part <= 1)
        return path;
    const QFileInfo info(path);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf('.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    const QString file = QString("%1-%2%3").arg(stem).arg(part).arg(ext);
    return info.path() == "." && !path.startsWith("./") ? file : QDir(info.path()).filePath(file);
}

CaptureWriter::~CaptureWriter()
{
    close();
}

bool CaptureWriter::open(const QString &path, const Setup &setup, qint64 maxBytes, QString *error)
{
    close();
    path_ = path;
    setup_ = setup;
    setup_.part = 1;
    setup_.earlierParts.clear();
    setup_.calls.clear();
    setup_.callCount = 0;
    setup_.exchanges = 0;
    setup_.complete = false;
    maxBytes_ = maxBytes;
    exchanges_ = 0;
    started_ = 0;
    files_.clear();
    error_.clear();
    if (!openPart(1, -1)) {
        *error = error_;
        return false;
    }
    return true;
}

bool CaptureWriter::openPart(int part, qint64 noteUs)
{
    const QString file = partPath(path_, part);
    dead_ = pcap_open_dead(LinkType, SnapLen);
    if (!dead_) {
        error_ = "libpcap cannot make a capture handle";
        return false;
    }
    dumper_ = pcap_dump_open(dead_, QFile::encodeName(file).constData());
    if (!dumper_) {
        error_ = QString("cannot create the capture %1: %2").arg(file, QString::fromLocal8Bit(pcap_geterr(dead_)));
        pcap_close(dead_);
        dead_ = nullptr;
        return false;
    }
    if (part > 1)
        setup_.earlierParts.append(QFileInfo(files_.last()).fileName());
    // The calls made from here on go beside this part; one left by an
    // earlier capture of the same name is not this one's.
    calls_.close();
    QFile::remove(callsPath(file));
    setup_.part = part;
    files_.append(file);
    fileBytes_ = FileHeaderBytes;
    lastSyncUs_ = 0;
    RecordHeader note;
    note.direction = Note;
    note.variant = setup_.variant() == 0 ? 0 : 1;
    writeRecord(note, sessionNote(setup_.session, part), noteUs);
    return error_.isEmpty() && writeSidecar();
}

void CaptureWriter::closePart(bool complete)
{
    if (!dumper_)
        return;
    pcap_dump_flush(dumper_);
    fsync(fileno(pcap_dump_file(dumper_)));
    if (calls_.isOpen())
        fsync(calls_.handle());
    calls_.close();
    pcap_dump_close(dumper_);
    pcap_close(dead_);
    dumper_ = nullptr;
    dead_ = nullptr;
    // A record the disk could not hold whole would read as a file cut short:
    // the file ends after the last whole one, what else was left to go out
    // when it closed included.
    if (!error_.isEmpty() && ::truncate(QFile::encodeName(files_.last()).constData(), fileBytes_) != 0)
        error_ += QString(" (nor could the file be cut back to its last whole record: %1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
    setup_.exchanges = exchanges_;
    // A trace that stopped being written is not the run's whole trace.
    setup_.complete = complete && error_.isEmpty();
    writeSidecar();
}

void CaptureWriter::close()
{
    closePart(true);
}

bool CaptureWriter::writeSidecar()
{
    // Written whole and renamed into place, so a reader never sees half of it.
    const QString path = sidecarPath(files_.last());
    const QString temp = path + ".tmp";
    QFile f(temp);
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ok) {
        const QByteArray text = QJsonDocument(setup_.toJson()).toJson();
        ok = f.write(text) == text.size() && f.flush();
        if (ok)
            fsync(f.handle());
        f.close();
    }
    if (ok) {
        QFile::remove(path);
        ok = QFile::rename(temp, path);
    }
    if (!ok) {
        if (error_.isEmpty())
            error_ = QString("cannot write the sidecar %1: %2").arg(path, f.errorString());
        // The sidecar written last stays; no half of a new one beside it.
        QFile::remove(temp);
    }
    return ok;
}

void CaptureWriter::addCall(HostCall call)
{
    if (!dumper_ || !error_.isEmpty())
        return;
    call.beforeExchange = exchanges_ + 1;
    // One line appended, kept nowhere else: a sidecar with every call so far
    // grew with each, was written again for each new part, and the calls
    // held for it grew the host's memory for as long as the run went on.
    const QString path = callsPath(files_.last());
    if (!calls_.isOpen()) {
        calls_.setFileName(path);
        if (!calls_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            error_ = QString("cannot write the calls file %1: %2").arg(path, calls_.errorString());
            return;
        }
    }
    ++setup_.callCount;
    const QByteArray line = callLine(call, int(setup_.callCount)) + '\n';
    if (calls_.write(line) != line.size())
        error_ = QString("cannot write the calls file %1: %2").arg(path, calls_.errorString());
    unsynced_ = true;
}

void CaptureWriter::setHostField(const QString &key, const QJsonValue &value)
{
    if (!dumper_)
        return;
    setup_.host[key] = value;
    writeSidecar();
}

void CaptureWriter::setDriverSetup(const QVector<int> &comWords, const QList<SetupVar> &variables)
{
    if (!dumper_)
        return;
    setup_.comWords = comWords;
    setup_.variables = variables;
    writeSidecar();
}

void CaptureWriter::startExchange(int nextBytes, qint64 timeUs)
{
    const quint32 number = exchanges_ + 1;
    if (started_ == number)
        return;
    started_ = number;
    // A new part begins between exchanges, never inside one; the reply of
    // this exchange is counted with a generous guess.
    const qint64 guess = recordBytes(nextBytes) + recordBytes(nextBytes + 64);
    if (maxBytes_ > 0 && exchanges_ > 0 && fileBytes_ + guess > maxBytes_ && dumper_) {
        const int next = setup_.part + 1;
        closePart(false);
        // The exchange's records come with the times they happened at, a
        // little before they are written: the note goes no later than them.
        const qint64 now = wallClockUs();
        if (!openPart(next, timeUs >= 0 && timeUs < now ? timeUs : now))
            closePart(false);
    }
}

void CaptureWriter::writeRecord(const RecordHeader &header, const QByteArray &payload, qint64 timeUs)
{
    if (!dumper_ || !error_.isEmpty())
        return;
    if (timeUs < 0)
        timeUs = wallClockUs();
    QByteArray record = encodeHeader(header);
    record += payload.left(SnapLen - HeaderLen);
    pcap_pkthdr h;
    h.ts.tv_sec = time_t(timeUs / 1000000);
    h.ts.tv_usec = suseconds_t(timeUs % 1000000);
    h.caplen = bpf_u_int32(record.size());
    h.len = bpf_u_int32(HeaderLen + payload.size());
    errno = 0;
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &h, reinterpret_cast<const u_char *>(record.constData()));
    FILE *file = pcap_dump_file(dumper_);
    if (pcap_dump_flush(dumper_) != 0 || ferror(file)) {
        const int why = errno;
        error_ = QString("cannot write the capture %1").arg(files_.last());
        if (why != 0)
            error_ += ": " + QString::fromLocal8Bit(std::strerror(why));
        return;
    }
    fileBytes_ += RecordHeaderBytes + record.size();
    unsynced_ = true;
    if (timeUs - lastSyncUs_ >= SyncEveryUs)
        syncNow(timeUs);
}

void CaptureWriter::syncNow(qint64 timeUs)
{
    fsync(fileno(pcap_dump_file(dumper_)));
    if (calls_.isOpen())
        fsync(calls_.handle());
    lastSyncUs_ = timeUs;
    unsynced_ = false;
}

void CaptureWriter::syncIfDue()
{
    if (!dumper_ || !unsynced_)
        return;
    const qint64 now = wallClockUs();
    if (now - lastSyncUs_ >= SyncEveryUs)
        syncNow(now);
}

void CaptureWriter::stale(const QByteArray &bytes, qint64 timeUs)
{
    // More than a record holds (a line that babbles on through a long wait
    // for silence) goes in several, each whole: one cut to the snapshot
    // length would end what a reader can read of the file.
    const int most = SnapLen - HeaderLen;
    int at = 0;
    do {
        const QByteArray piece = bytes.size() <= most ? bytes : bytes.mid(at, most);
        startExchange(piece.size(), timeUs);
        RecordHeader h;
        h.direction = Stale;
        h.variant = setup_.variant() == 0 ? 0 : 1;
        h.exchange = exchanges_ + 1;
        writeRecord(h, piece, timeUs);
        at += most;
    } while (at < bytes.size());
}

void CaptureWriter::request(RecordHeader header, const QByteArray &frame, qint64 timeUs)
{
    startExchange(frame.size(), timeUs);
    header.direction = ToDevice;
    header.resultCode = -1;
    header.exchange = exchanges_ + 1;
    writeRecord(header, frame, timeUs);
}

void CaptureWriter::reply(RecordHeader header, const QByteArray &bytes, qint64 timeUs)
{
    header.direction = FromDevice;
    header.exchange = exchanges_ + 1;
    writeRecord(header, bytes, timeUs);
    ++exchanges_;
}

} // namespace Capture
