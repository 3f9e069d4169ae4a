#include "CaptureReader.h"

#include "CaptureSetup.h"

#include <QFile>

#include <pcap/pcap.h>

#include <cstdio>

namespace Capture {

namespace {

CaptureFile readOpened(pcap_t *p, const QString &name)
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

    bool pending = false; // the last exchange has its request but no reply yet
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
        const quint32 next = out.exchanges.isEmpty() ? 0 : out.exchanges.last().number + 1;
        switch (header.direction) {
        case Note: fail(record, "a second session note"); break;
        case Stale:
            if (pending) {
                if (header.exchange != out.exchanges.last().number) {
                    fail(record,
                         QString("stale bytes of exchange %1 inside exchange %2")
                             .arg(header.exchange)
                             .arg(out.exchanges.last().number));
                    break;
                }
                out.exchanges.last().staleDuring.append(payload);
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
                fail(record, QString("exchange %1 has no reply").arg(out.exchanges.last().number));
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
            Exchange e;
            e.number = header.exchange;
            e.stale = stale;
            e.request = header;
            e.requestBytes = payload;
            e.requestUs = us;
            stale.clear();
            out.exchanges.append(e);
            pending = true;
            break;
        }
        case FromDevice:
            if (!pending || header.exchange != out.exchanges.last().number) {
                fail(record,
                     QString("a reply to exchange %1, whose request is not the one before it").arg(header.exchange));
                break;
            }
            out.exchanges.last().hasReply = true;
            out.exchanges.last().reply = header;
            out.exchanges.last().replyBytes = payload;
            out.exchanges.last().replyUs = us;
            pending = false;
            break;
        }
        if (!out.ok())
            break;
    }
    // A file header alone: no part of any session.
    if (out.ok() && out.session.isEmpty())
        fail(0, "the file holds no records, not even the session note a Corvalin capture begins with");
    // What a fault cut off is not an exchange to rely on.
    if (!out.ok() && pending)
        out.exchanges.removeLast();
    return out;
}

} // namespace

CaptureFile readCaptureFile(const QString &path)
{
    CaptureFile out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.error = QString("cannot open %1: %2").arg(path, f.errorString());
        return out;
    }
    return readCaptureBytes(f.readAll(), path);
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
    out = readOpened(p, name);
    pcap_close(p); // closes the stream too
    return out;
}

} // namespace Capture
