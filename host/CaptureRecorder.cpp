#include "CaptureRecorder.h"

#include "EngineeringValue.h"
#include "RequestTracker.h"
#include "ValueCodec.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cstring>

#ifndef CORVALIN_VERSION
#  define CORVALIN_VERSION "unknown"
#endif

using namespace Capture;

namespace {

QString fileSha1(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    while (!f.atEnd())
        hash.addData(f.read(1 << 16));
    return QString::fromLatin1(hash.result().toHex());
}

bool isWriteFrame(int variant, const QByteArray &tx)
{
    if (variant != 0)
        return tx.size() > 2 && tx.at(2) != 0;
    if (tx.size() < 5)
        return false;
    const int command = quint8(tx.at(3)) << 8 | quint8(tx.at(4));
    return (command >> 8) == 0x90 || command == 0x5C00;
}

} // namespace

CaptureRecorder::CaptureRecorder(const PollOptions &options, const PollVarList &vars, bool multiStation)
    : options_(options)
    , vars_(vars)
    , multiStation_(multiStation)
{}

bool CaptureRecorder::open(const QString &path, qint64 maxBytes, const QString &driverPath, QString *error)
{
    Setup s;
    s.session = QUuid::createUuid().toString().remove('{').remove('}').remove('-');
    // The driver's words and definitions follow when the run starts.
    s.varsPath = options_.varsFile;
    QFile vars(options_.varsFile);
    if (vars.open(QIODevice::ReadOnly))
        s.varsFile = QJsonDocument::fromJson(vars.readAll()).object();
    s.driverPath = driverPath;
    s.driverVersion = CORVALIN_VERSION;
    s.driverSha1 = fileSha1(driverPath);
    QJsonObject host;
    host["program"] = "corvalin-poll " CORVALIN_VERSION;
    host["baud"] = options_.baud;
    host["parity"] = QString(QChar(options_.parity));
    host["data_bits"] = options_.dataBits;
    host["stop_bits"] = options_.stopBits;
    host["timeout_ms"] = options_.timeoutMs;
    host["idle_gap_ms"] = options_.idleGapMs;
    host["sim_args"] = options_.simArgs.join(' ');
    // Integers without a format of their own are shown in it, in a replay too.
    host["format"] = valueFormatName(options_.format);
    s.host = host;
    return writer_.open(path, s, maxBytes, error);
}

void CaptureRecorder::runStarted(const RunStart &start)
{
    startWallUs_ = wallClockUs() - start.tMs * 1000;
    writer_.setHostField("port", start.port);

    // Exactly what the driver was given, so that a replay gives it the same.
    QVector<int> words(Setup::ComWords, 0);
    std::memcpy(words.data(), &start.settings, sizeof(int) * Setup::ComWords);
    QList<SetupVar> variables;
    for (const VarDefInfo &d : start.definitions) {
        SetupVar v;
        v.name = d.hostText;
        v.dataType = d.dataType;
        v.addrText = d.addrText;
        v.defStation = d.stationNo;
        v.readStation = start.settings.multiStation ? d.stationNo : start.settings.stationNo;
        v.count = d.count;
        variables.append(v);
    }
    writer_.setDriverSetup(words, variables);
}

qint64 CaptureRecorder::timeUs(qint64 tMs) const
{
    return std::min(wallClockUs(), startWallUs_ + (tMs + 1) * 1000);
}

void CaptureRecorder::requestQueued(const RequestEvent &e)
{
    // The same arguments PollSession hands SetRegisterData and AddListOnceReadVar.
    const PollVar *v = nullptr;
    for (const PollVar &candidate : vars_) {
        if (candidate.name == e.var)
            v = &candidate;
    }
    if (!v)
        return;
    HostCall c;
    c.hostText = v->name;
    c.dataType = v->dataType;
    c.addrText = v->addrText;
    c.stationNo = multiStation_ ? v->stationNo : options_.stationNo;
    c.ownerId = e.id;
    if (e.write) {
        c.kind = HostCall::SetRegisterData;
        c.value = e.bytes;
        c.count = unitsPerValue(v->dataType); // what encodeValue gives SetRegisterData
        c.ownerKind = RequestTracker::WriteOwnerKind;
    } else {
        c.kind = HostCall::AddListOnceReadVar;
        c.regAddr = v->regAddr;
        c.count = v->count;
        c.ownerKind = RequestTracker::OnceOwnerKind;
        c.mode = 0;
        c.variant = options_.variant;
        c.linkId = options_.linkId;
    }
    writer_.addCall(c);
}

void CaptureRecorder::staleDiscarded(const StaleBytes &s)
{
    if (s.bytes.isEmpty())
        return;
    Pending p;
    p.bytes = s.bytes;
    p.us = timeUs(s.tMs);
    // Waiting before the frame went out, or taken for its reply and turned
    // down: reported after the frame, if within the same millisecond.
    (requestSeen_ ? staleDuring_ : staleBefore_).append(p);
}

void CaptureRecorder::frameSent(const SentFrame &s)
{
    requestSeen_ = true;
    request_.bytes = s.tx;
    request_.us = timeUs(s.tMs);
}

void CaptureRecorder::replyReceived(const ExchangeReport &r)
{
    // The line's own round trip, in microseconds, places the request before
    // the reply even when the frame's hook came after the exchange.
    const qint64 replyUs = std::max(timeUs(r.replyMs), request_.us);
    request_.us = r.replyUs >= 0 ? replyUs - r.replyUs : request_.us;
    RecordHeader h;
    h.variant = options_.variant == 0 ? 0 : 1;
    h.kind = frameKindOf(r.sent.var.dataType, isWriteFrame(options_.variant, r.sent.tx) ? 1 : 0);
    h.dataType = r.sent.var.dataType;
    h.listKind = r.sent.var.listKind;
    h.frameNo = r.sent.frameNo;
    h.frameCount = r.sent.frames;
    h.retry = nextRetry_;
    h.expectedLen = r.sent.replyLen;
    // The driver built it and was told no reply came; the line never had it.
    if (r.sent.notSent)
        h.flags |= NotSent;
    for (const Pending &p : staleBefore_)
        writer_.stale(p.bytes, std::min(p.us, request_.us));
    writer_.request(h, r.sent.tx, request_.us);
    for (const Pending &p : staleDuring_)
        writer_.stale(p.bytes, qBound(request_.us, p.us, replyUs));
    staleBefore_.clear();
    staleDuring_.clear();
    requestSeen_ = false;
    h.resultCode = r.code;
    if (r.sent.replyLen > 0 && r.rx.size() < r.sent.replyLen)
        h.flags |= ReplyShort;
    writer_.reply(h, r.rx, replyUs);
    nextRetry_ = r.outcome == OutcomeRetrying ? r.retryCount : 0;
}

void CaptureRecorder::tick(const PollSnapshot &)
{
    writer_.syncIfDue();
}

void CaptureRecorder::runEnded(const QJsonObject &, const SummaryText &)
{
    // What came after the last exchange, for the reader; no request follows.
    for (const Pending &p : staleBefore_ + staleDuring_)
        writer_.stale(p.bytes, p.us);
    staleBefore_.clear();
    staleDuring_.clear();
    writer_.close();
}

bool CaptureRecorder::wantsStop(QString *reason)
{
    if (writer_.error().isEmpty())
        return false;
    *reason = "capture: " + writer_.error();
    return true;
}
