#include "CaptureReader.h"

#include "CaptureSetup.h"

#include <QFile>

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Capture {

namespace {

CaptureFile readOpened(pcap_t *p, const QString &name, const ExchangeSink &sink)
{
    CaptureFile out;
    auto fail = [&out, &name](int record, const QString &why) {
        out.error =
            record > 0 ? QString("%1: record %2: %3").arg(name).arg(record).arg(why) : QString("%1: %2").arg(name, why);
    };
    if (pcap_datalink(p) != LinkType) {
        const char *known = pcap_datalink_val_to_name(pcap_datalink(p));
        fail(0,
             QString("link type %1%2, not %3 (USER0): not a Corvalin capture")
                 .arg(pcap_datalink(p))
                 .arg(known ? QString(" (%1)").arg(known) : QString())
                 .arg(int(LinkType)));
        return out;
    }

    // Only the exchange being read is held: a whole one goes to the sink, or
    // to the list when there is none.
    auto deliver = [&out, &sink](const Exchange &e) {
        if (!sink) {
            out.exchanges.append(e);
            return true;
        }
        return sink(e);
    };
    Exchange current;
    bool pending = false; // current has its request but no reply yet
    quint32 last = 0;     // the number of the last exchange begun
    bool stopped = false;
    QList<QByteArray> stale;
    quint32 staleFor = 0;
    for (int record = 1;; ++record) {
        pcap_pkthdr *h = nullptr;
        const u_char *data = nullptr;
        const int got = pcap_next_ex(p, &h, &data);
        if (got == PCAP_ERROR_BREAK)
            break;
        if (got != 1) {
            fail(record,
                 QString("cannot be read (%1); the file is cut short or damaged")
                     .arg(QString::fromLocal8Bit(pcap_geterr(p))));
            break;
        }
        if (h->caplen != h->len) {
            fail(record, QString("holds %1 of its %2 bytes").arg(h->caplen).arg(h->len));
            break;
        }
        const QByteArray bytes(reinterpret_cast<const char *>(data), int(h->caplen));
        RecordHeader header;
        QString why;
        if (!decodeHeader(bytes, &header, &why)) {
            fail(record, why);
            break;
        }
        const QByteArray payload = bytes.mid(quint8(bytes.at(1)));
        const qint64 us = qint64(h->ts.tv_sec) * 1000000 + h->ts.tv_usec;
        if (record == 1) {
            if (header.direction != Note || !parseSessionNote(payload, &out.session, &out.part)) {
                fail(record, "the file does not begin with the session note of a Corvalin capture");
                break;
            }
            continue;
        }
        const quint32 next = last == 0 ? 0 : last + 1;
        switch (header.direction) {
        case Note: fail(record, "a second session note"); break;
        case Stale:
            if (pending) {
                if (header.exchange != current.number) {
                    fail(record,
                         QString("stale bytes of exchange %1 inside exchange %2")
                             .arg(header.exchange)
                             .arg(current.number));
                    break;
                }
                current.staleDuring.append(payload);
                break;
            }
            if (next != 0 && header.exchange != next) {
                fail(record, QString("stale bytes of exchange %1 where %2 comes next").arg(header.exchange).arg(next));
                break;
            }
            if (!stale.isEmpty() && header.exchange != staleFor) {
                fail(record,
                     QString("stale bytes of exchange %1 after those of %2").arg(header.exchange).arg(staleFor));
                break;
            }
            staleFor = header.exchange;
            stale.append(payload);
            break;
        case ToDevice: {
            if (pending) {
                fail(record, QString("exchange %1 has no reply").arg(current.number));
                break;
            }
            if (header.exchange == 0 || (next != 0 && header.exchange != next)) {
                fail(record,
                     next ? QString("exchange %1 where %2 comes next").arg(header.exchange).arg(next)
                          : QString("exchange number 0"));
                break;
            }
            if (!stale.isEmpty() && staleFor != header.exchange) {
                fail(record,
                     QString("stale bytes of exchange %1 before exchange %2").arg(staleFor).arg(header.exchange));
                break;
            }
            current = Exchange();
            current.number = header.exchange;
            current.stale = stale;
            current.request = header;
            current.requestBytes = payload;
            current.requestUs = us;
            stale.clear();
            last = current.number;
            pending = true;
            break;
        }
        case FromDevice:
            if (!pending || header.exchange != current.number) {
                fail(record,
                     QString("a reply to exchange %1, whose request is not the one before it").arg(header.exchange));
                break;
            }
            current.hasReply = true;
            current.reply = header;
            current.replyBytes = payload;
            current.replyUs = us;
            pending = false;
            stopped = !deliver(current);
            break;
        }
        if (!out.ok() || stopped)
            break;
    }
    // A file header alone: no part of any session.
    if (out.ok() && out.session.isEmpty())
        fail(0, "the file holds no records, not even the session note a Corvalin capture begins with");
    // An exchange the file ends in, without its reply, is the last one; what
    // a fault cut off is not an exchange to rely on.
    if (out.ok() && pending && !stopped)
        deliver(current);
    return out;
}

} // namespace

CaptureFile readCaptureFile(const QString &path, const ExchangeSink &sink)
{
    CaptureFile out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.error = QString("cannot open %1: %2").arg(path, f.errorString());
        return out;
    }
    if (f.size() == 0 && !f.isSequential()) {
        out.error = QString("%1: the file is empty").arg(path);
        return out;
    }
    // Read a record at a time, from the file: a capture may be larger than
    // the address space.
    const int fd = dup(f.handle());
    FILE *stream = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (!stream) {
        if (fd >= 0)
            close(fd);
        out.error = QString("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return out;
    }
    f.close();
    char message[PCAP_ERRBUF_SIZE] = "";
    pcap_t *p = pcap_fopen_offline(stream, message);
    if (!p) {
        fclose(stream);
        out.error = QString("%1: not a pcap file (%2)").arg(path, QString::fromLocal8Bit(message));
        return out;
    }
    out = readOpened(p, path, sink);
    pcap_close(p); // closes the stream too
    return out;
}

CaptureFile readCaptureBytes(const QByteArray &bytes, const QString &name)
{
    CaptureFile out;
    if (bytes.isEmpty()) {
        out.error = QString("%1: the file is empty").arg(name);
        return out;
    }
    FILE *stream = fmemopen(const_cast<char *>(bytes.constData()), size_t(bytes.size()), "rb");
    if (!stream) {
        out.error = QString("%1: cannot read it from memory").arg(name);
        return out;
    }
    char message[PCAP_ERRBUF_SIZE] = "";
    pcap_t *p = pcap_fopen_offline(stream, message);
    if (!p) {
        fclose(stream);
        out.error = QString("%1: not a pcap file (%2)").arg(name, QString::fromLocal8Bit(message));
        return out;
    }
    out = readOpened(p, name, ExchangeSink());
    pcap_close(p); // closes the stream too
    return out;
}

} // namespace Capture
