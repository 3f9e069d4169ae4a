#include "PollSession.h"

#include "Display.h"
#include "Output.h"
#include "SerialLink.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

// Owner kinds this host gives its own requests; cyclic reads carry the driver's 0.
const int writeOwnerKind = 1;
const int onceOwnerKind = 2;
// With --duration, time left to unfinished writes and one-shot reads.
const qint64 graceMs = 2000;
const int idleSleepMs = 10;

QJsonValue valuesJson(int dataType, const QList<double> &values)
{
    if (values.isEmpty())
        return QJsonValue();
    if (values.size() == 1)
        return valueJson(dataType, values.first());
    QJsonArray list;
    for (double v : values)
        list.append(valueJson(dataType, v));
    return list;
}

QString valuesText(int dataType, const QList<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts.append(valueText(dataType, v));
    return parts.isEmpty() ? QString("-") : parts.join(", ");
}

} // namespace

PollSession::PollSession(const DriverApi &api, const PollOptions &options, const QList<PollVar> &vars,
                         bool multiStation, Display *display)
    : api_(api), options_(options), multiStation_(multiStation), display_(display)
{
    std::memset(static_cast<void *>(&comInfo_), 0, sizeof comInfo_);
    for (const PollVar &v : vars) {
        VarState s;
        s.def = v;
        s.stationNo = multiStation ? v.stationNo : options.stationNo;
        vars_.append(s);
    }
    intervalMs_ = options.intervalMs > 0 ? options.intervalMs : (display->mode() == Display::Table ? 250 : 1000);
}

bool PollSession::prepareRequests(QString *error)
{
    auto indexOf = [this](const QString &name) {
        for (int i = 0; i < vars_.size(); ++i) {
            if (vars_.at(i).def.name == name)
                return i;
        }
        return -1;
    };
    for (const auto &w : options_.writes) {
        const int index = indexOf(w.first);
        if (index < 0) {
            *error = QString("--write: no variable \"%1\" in the variables file").arg(w.first);
            return false;
        }
        const PollVar &def = vars_.at(index).def;
        if (def.dataType == 0 && !isWritableBit(def.regAddr)) {
            *error = QString("--write: bit %1 (\"%2\") cannot be written; bits 12, 25, 28, 29, 30 and 31 can")
                         .arg(def.regAddr).arg(def.name);
            return false;
        }
        Request r;
        r.kind = Request::Write;
        r.varIndex = index;
        r.valueText = w.second;
        r.encoded = encodeValue(def.dataType, w.second);
        if (!r.encoded.ok) {
            *error = QString("--write %1: %2").arg(def.name, r.encoded.error);
            return false;
        }
        r.ownerId = nextOwnerId_++;
        requests_.append(r);
        ++stats_.writesRequested;
    }
    for (const QString &name : options_.onces) {
        const int index = indexOf(name.trimmed());
        if (index < 0) {
            *error = QString("--once: no variable \"%1\" in the variables file").arg(name);
            return false;
        }
        Request r;
        r.kind = Request::Once;
        r.varIndex = index;
        r.ownerId = nextOwnerId_++;
        requests_.append(r);
        ++stats_.onceRequested;
    }
    return true;
}

QJsonObject PollSession::eventObject(const char *name) const
{
    QJsonObject o;
    o["event"] = name;
    o["t_ms"] = now();
    return o;
}

void PollSession::setUpDriver()
{
    comInfo_.blockLen = options_.blockLen;
    comInfo_.stationNo = options_.stationNo;
    comInfo_.retryLimit = options_.retryLimit;
    comInfo_.multiStation = multiStation_ ? 1 : 0;
    comInfo_.variant = options_.variant;
    comInfo_.linkId = options_.linkId;
    comInfo_.writeMode = 2;
    comInfo_.notifyArg = 1;
    api_.SetComInfo(&comInfo_);
    api_.RegistCallBackFuncIntf(hostFinishNotify, hostChangeNotify);

    QList<VarDefInfo *> list;
    for (const VarState &v : vars_) {
        std::unique_ptr<VarDefInfo> d(new VarDefInfo());
        d->dataType = static_cast<unsigned char>(v.def.dataType);
        d->stationNo = static_cast<unsigned char>(v.def.stationNo);
        d->addrText = v.def.addrText;
        d->hostText = v.def.name;
        d->count = v.def.count;
        list.append(d.get());
        definitions_.push_back(std::move(d));
    }
    const int entries = api_.ReCreatReadVarList(&list);

    QJsonObject o = eventObject("start");
    o["port"] = portText_;
    o["variant"] = options_.variant == 0 ? "A" : "B";
    o["station"] = options_.stationNo;
    o["multi_station"] = multiStation_;
    o["retries"] = options_.retryLimit;
    o["block"] = options_.blockLen;
    o["timeout_ms"] = options_.timeoutMs;
    QJsonArray names;
    for (const VarState &v : vars_)
        names.append(v.def.name);
    o["variables"] = names;
    o["cyclic_entries"] = entries;
    display_->event(o, QString("polling %1 variable(s) in %2 cyclic read(s) on %3, variant %4, %5")
                           .arg(vars_.size()).arg(entries).arg(portText_, options_.variant == 0 ? "A" : "B",
                                multiStation_ ? QString("multi-station")
                                              : QString("station %1").arg(options_.stationNo)));
}

int PollSession::run(SerialLink *link, SimProcess *sim, const QString &portText, volatile std::sig_atomic_t *stop)
{
    portText_ = portText;
    clock_.start();
    setUpDriver();
    // Plain lines start after one interval, when there is something to show.
    nextRefreshMs_ = display_->mode() == Display::Table ? 0 : intervalMs_;

    const qint64 durationMs = static_cast<qint64>(options_.durationSec * 1000);
    QString reason = "stopped";
    for (;;) {
        if (*stop) {
            reason = "stopped by signal";
            break;
        }
        if (display_->broken()) {
            reason = "output closed";
            break;
        }
        if (link->lost()) {
            reason = "serial port lost: " + link->lostReason();
            break;
        }
        if (options_.exchangeCount > 0 && stats_.exchanges >= options_.exchangeCount) {
            reason = "exchange count reached";
            break;
        }
        if (durationMs > 0 && now() >= durationMs) {
            bool waiting = false;
            for (const Request &r : requests_)
                waiting = waiting || r.state == Request::Queued;
            if (!waiting || now() >= durationMs + graceMs) {
                reason = "duration reached";
                break;
            }
        }
        queueDueRequests();
        if (now() >= nextRefreshMs_) {
            refreshDisplay();
            nextRefreshMs_ += intervalMs_;
            if (nextRefreshMs_ <= now())
                nextRefreshMs_ = now() + intervalMs_;
        }
        if (sim) {
            const QByteArray out = sim->takeOutput();
            if (options_.trace && !out.isEmpty())
                std::fwrite(out.constData(), 1, out.size(), stderr);
        }
        pollOnce(link);
    }

    reportUnfinished();
    refreshDisplay();
    const qint64 end = now();
    int exitCode = runVerdict(stats_, end, static_cast<qint64>(options_.linkWindowSec * 1000));
    if (link->lost())
        exitCode = ExitLinkFailed;
    QJsonObject summary = summaryJson(stats_, end, exitCode);
    summary["t_ms"] = end;
    summary["reason"] = reason;
    display_->closing(summary, summaryText(stats_, end, exitCode) + " [" + reason + "]");
    return exitCode;
}

void PollSession::queueDueRequests()
{
    const qint64 t = now();
    for (Request &r : requests_) {
        if (r.state != Request::Waiting)
            continue;
        if (r.kind == Request::Write && t >= static_cast<qint64>(options_.writeAtSec * 1000))
            queueWrite(r);
        else if (r.kind == Request::Once && t >= static_cast<qint64>(options_.onceAtSec * 1000))
            queueOnce(r);
    }
}

void PollSession::queueWrite(Request &r)
{
    const VarState &v = vars_.at(r.varIndex);
    QString hostText = v.def.name;
    QString addrText = v.def.addrText;
    QByteArray bytes = r.encoded.bytes;
    const int size = api_.SetRegisterData(&hostText, v.def.dataType, &addrText, v.stationNo, &bytes,
                                          r.encoded.count, writeOwnerKind, r.ownerId);
    r.blocksLeft = (r.encoded.count + options_.blockLen - 1) / options_.blockLen;
    handleCallbacks();

    QJsonObject o = eventObject("write_queued");
    o["var"] = v.def.name;
    o["value"] = r.valueText;
    o["bytes"] = hexBytes(r.encoded.bytes);
    o["id"] = r.ownerId;
    o["write_list"] = size;
    display_->event(o, QString("%1 write %2 = %3 queued (id %4)")
                           .arg(secondsText(now()), v.def.name, r.valueText).arg(r.ownerId));
    r.state = Request::Queued;
    if (size <= 0)
        finishRequest(r, false, -1, "refused by the driver");
}

void PollSession::queueOnce(Request &r)
{
    const VarState &v = vars_.at(r.varIndex);
    VarInfo var = VarInfo();
    var.ownerKind = onceOwnerKind;
    var.ownerId = r.ownerId;
    var.variant = comInfo_.variant;
    var.linkId = comInfo_.linkId;
    var.hostText = v.def.name;
    var.addrText = v.def.addrText;
    var.dataType = v.def.dataType;
    var.regAddr = v.def.regAddr;
    var.stationNo = v.stationNo;
    var.count = v.def.count;
    const int size = api_.AddListOnceReadVar(&var, 0);

    QJsonObject o = eventObject("once_queued");
    o["var"] = v.def.name;
    o["id"] = r.ownerId;
    o["once_list"] = size;
    display_->event(o, QString("%1 one-shot read of %2 queued (id %3)")
                           .arg(secondsText(now()), v.def.name).arg(r.ownerId));
    r.state = Request::Queued;
    if (size <= 0)
        finishRequest(r, false, -1, "refused by the driver");
}

PollSession::Request *PollSession::findRequest(Request::Kind kind, int ownerId)
{
    for (Request &r : requests_) {
        if (r.kind == kind && r.ownerId == ownerId)
            return &r;
    }
    return nullptr;
}

QList<int> PollSession::matchingVars(const Served &served) const
{
    QList<int> found;
    if (served.listKind == 1) {
        for (const Request &r : requests_) {
            if (r.kind == Request::Write && r.ownerId == served.ownerId && served.ownerKind == writeOwnerKind)
                found.append(r.varIndex);
        }
        return found;
    }
    for (int i = 0; i < vars_.size(); ++i) {
        const VarState &v = vars_.at(i);
        if (v.stationNo != served.stationNo)
            continue;
        // One bit read fetches every status bit of the station.
        if (served.dataType == 0 ? v.def.dataType == 0
                                 : v.def.dataType == served.dataType && served.regAddr >= v.def.regAddr
                                       && served.regAddr < v.def.regAddr + v.def.count)
            found.append(i);
    }
    return found;
}

void PollSession::refreshValue(int varIndex, const QString &listName)
{
    VarState &v = vars_[varIndex];
    QByteArray out;
    QString addrText = v.def.addrText;
    if (api_.GetRegisterData(0, v.def.dataType, &addrText, v.stationNo, &out, v.def.count) != 1)
        return;
    out = out.left(byteLength(v.def.dataType, v.def.count));
    if (v.haveValue && out == v.bytes)
        return;
    const QList<double> values = decodeValues(v.def.dataType, out, v.def.count);
    QJsonObject o = eventObject("value");
    o["var"] = v.def.name;
    o["value"] = valuesJson(v.def.dataType, values);
    o["previous"] = v.haveValue ? valuesJson(v.def.dataType, v.values) : QJsonValue();
    o["bytes"] = hexBytes(out);
    o["list"] = listName;
    v.bytes = out;
    v.values = values;
    v.haveValue = true;
    display_->event(o, QString());
}

void PollSession::finishRequest(Request &r, bool ok, int code, const QString &reason)
{
    if (r.state == Request::Ok || r.state == Request::Failed)
        return;
    r.state = ok ? Request::Ok : Request::Failed;
    r.lastCode = code;
    const VarState &v = vars_.at(r.varIndex);
    const bool write = r.kind == Request::Write;
    if (write)
        ++(ok ? stats_.writesOk : stats_.writesFailed);
    else
        ++(ok ? stats_.onceOk : stats_.onceFailed);

    QJsonObject o = eventObject(write ? "write_result" : "once_result");
    o["var"] = v.def.name;
    o["id"] = r.ownerId;
    o["ok"] = ok;
    o["code"] = code;
    if (!reason.isEmpty())
        o["reason"] = reason;
    QString text;
    if (write) {
        o["value"] = r.valueText;
        text = ok ? QString("%1 write %2 = %3 acknowledged").arg(secondsText(now()), v.def.name, r.valueText)
                  : QString("%1 write %2 = %3 FAILED: %4").arg(secondsText(now()), v.def.name, r.valueText, reason);
    } else {
        if (ok) {
            o["value"] = valuesJson(v.def.dataType, v.values);
            text = QString("%1 one-shot read %2 = %3")
                       .arg(secondsText(now()), v.def.name, valuesText(v.def.dataType, v.values));
        } else {
            text = QString("%1 one-shot read %2 FAILED: %3").arg(secondsText(now()), v.def.name, reason);
        }
    }
    display_->event(o, text);
}

void PollSession::handleCallbacks()
{
    for (const CallbackEvent &e : takeCallbackEvents()) {
        if (e.kind == CallbackEvent::Change) {
            QJsonObject o = eventObject("change_notify");
            o["owner_kind"] = e.ownerKind;
            o["list_size"] = e.listSize;
            o["flag"] = e.always1;
            display_->event(o, QString());
            if (options_.trace)
                display_->trace(QString("%1 ChangeNotify owner kind %2").arg(secondsText(now())).arg(e.ownerKind));
            continue;
        }
        QJsonObject o = eventObject("finish_notify");
        o["notify_arg"] = e.notifyArg;
        o["owner_kind"] = e.ownerKind;
        o["id"] = e.ownerId;
        o["status"] = e.status;
        display_->event(o, QString());
        if (options_.trace)
            display_->trace(QString("%1 FinishNotify owner %2/%3 status %4")
                                .arg(secondsText(now())).arg(e.ownerKind).arg(e.ownerId).arg(e.status));
        Request *r = e.ownerKind == onceOwnerKind ? findRequest(Request::Once, e.ownerId) : nullptr;
        if (!r || r->state != Request::Queued)
            continue;
        if (e.status == 1) {
            refreshValue(r->varIndex, "once");
            finishRequest(*r, true, 1, QString());
        } else {
            finishRequest(*r, false, vars_.at(r->varIndex).lastCode, "the read failed");
        }
    }
}

void PollSession::dropQueuedAfterFailure(const Served &served, int code)
{
    // A request given up makes the driver drop the queued writes and one-shot
    // reads of that station (of every station in single-station operation).
    for (Request &r : requests_) {
        if (r.state != Request::Queued)
            continue;
        const bool served_ = (served.listKind == 1 && r.kind == Request::Write && r.ownerId == served.ownerId)
            || (served.listKind == 2 && r.kind == Request::Once && r.ownerId == served.ownerId);
        if (served_) {
            finishRequest(r, false, code, resultCodeText(code));
        } else if (!multiStation_ || vars_.at(r.varIndex).stationNo == served.stationNo) {
            finishRequest(r, false, code, "dropped by the driver after a failed exchange");
        }
    }
}

void PollSession::pollOnce(SerialLink *link)
{
    FrameInfo *f = api_.ComCommunication();
    handleCallbacks();
    if (!f) {
        QThread::msleep(idleSleepMs);
        return;
    }
    // Copy what the frame record says: DataCom frees it.
    const QByteArray tx = (f->frameLen >= 0 && f->frameLen <= f->frame.size()) ? f->frame.left(f->frameLen) : f->frame;
    const int replyLen = f->replyLen;
    const VarInfo var = f->var;
    const int frameNo = comInfo_.frameIndex + 1;
    const int frames = comInfo_.frameCount;

    const qint64 sentMs = now();
    ExchangeResult ex = link->exchange(tx, replyLen, options_.timeoutMs, options_.idleGapMs);
    const qint64 replyMs = now();
    QByteArray reply = ex.reply;
    ResultInfo *r = api_.DataCom(&reply, ex.reply.size());
    const int code = r->resultCode;

    ExchangeOutcome outcome;
    if (code == 0)
        outcome = OutcomeRetrying;
    else if (isSuccessCode(code))
        outcome = comInfo_.frameIndex < comInfo_.frameCount ? OutcomePartial : OutcomeDone;
    else
        outcome = OutcomeFailed;

    // A finished request is named by the result record; a repeated or partial
    // exchange leaves the record as it was, so the frame names it then.
    Served served;
    served.listKind = r->listKind;
    const VarInfo &who = (outcome == OutcomeDone || outcome == OutcomeFailed) ? static_cast<const VarInfo &>(*r) : var;
    served.stationNo = who.stationNo;
    served.dataType = who.dataType;
    served.regAddr = who.regAddr;
    served.ownerKind = who.ownerKind;
    served.ownerId = who.ownerId;
    served.hostText = who.hostText;

    stats_.record(outcome, replyMs);
    const QList<int> matched = matchingVars(served);
    const QString listName = listKindName(served.listKind);

    // Only JSON output shows every exchange: the poll loop is the hot path,
    // so the event is not even built otherwise.
    if (display_->mode() == Display::Json) {
        QJsonObject o = eventObject("exchange");
        o["seq"] = ++sequence_;
        o["list"] = listName;
        o["code"] = code;
        o["code_text"] = resultCodeText(code);
        o["outcome"] = outcomeName(outcome);
        o["var"] = served.hostText;
        QJsonArray names;
        for (int i : matched)
            names.append(vars_.at(i).def.name);
        o["vars"] = names;
        o["station"] = served.stationNo;
        o["type"] = served.dataType;
        o["addr"] = served.regAddr;
        o["frame"] = frameNo;
        o["frames"] = frames;
        o["expect_len"] = replyLen;
        o["rx_len"] = ex.reply.size();
        o["rtt_ms"] = replyMs - sentMs;
        o["retry_count"] = comInfo_.retryCount;
        o["finish_flag"] = comInfo_.finishFlag;
        if (options_.trace) {
            o["tx"] = hexBytes(tx);
            o["rx"] = hexBytes(ex.reply);
            o["tx_t_ms"] = sentMs;
            if (ex.staleBytes > 0)
                o["stale_bytes"] = ex.staleBytes;
        }
        display_->event(o, QString());
    }
    if (options_.trace) {
        QString label = QString("%1 %2 frame %3/%4").arg(listName, served.hostText).arg(frameNo).arg(frames);
        display_->trace(QString("%1 TX %2: %3 (%4 bytes, expecting %5)%6")
                            .arg(secondsText(sentMs), label, hexBytes(tx)).arg(tx.size())
                            .arg(replyLen < 0 ? QString("any length") : QString::number(replyLen))
                            .arg(ex.staleBytes > 0 ? QString(", %1 stale bytes dropped").arg(ex.staleBytes)
                                                   : QString()));
        display_->trace(QString("%1 RX %2 (%3 bytes in %4 ms) -> code %5 %6, %7")
                            .arg(secondsText(replyMs), ex.reply.isEmpty() ? QString("(nothing)") : hexBytes(ex.reply))
                            .arg(ex.reply.size()).arg(replyMs - sentMs).arg(code)
                            .arg(resultCodeText(code), outcomeName(outcome)));
    }

    for (int i : matched)
        vars_[i].lastCode = code;
    if (outcome == OutcomeDone && served.listKind != 1) {
        for (int i : matched) {
            vars_[i].lastGoodMs = replyMs;
            refreshValue(i, listName);
        }
    }
    handleCallbacks();
    if (outcome == OutcomeDone && served.listKind == 1 && served.ownerKind == writeOwnerKind) {
        Request *w = findRequest(Request::Write, served.ownerId);
        if (w && w->state == Request::Queued && --w->blocksLeft <= 0)
            finishRequest(*w, true, code, QString());
    }
    if (outcome == OutcomeFailed)
        dropQueuedAfterFailure(served, code);
}

void PollSession::reportUnfinished()
{
    for (Request &r : requests_) {
        if (r.state == Request::Ok || r.state == Request::Failed)
            continue;
        QJsonObject o = eventObject(r.kind == Request::Write ? "write_result" : "once_result");
        o["var"] = vars_.at(r.varIndex).def.name;
        o["id"] = r.ownerId;
        o["ok"] = false;
        o["reason"] = r.state == Request::Waiting ? "never queued" : "unfinished";
        display_->event(o, QString("%1 %2 %3 did not finish (%4)")
                               .arg(secondsText(now()), r.kind == Request::Write ? "write" : "one-shot read",
                                    vars_.at(r.varIndex).def.name, o["reason"].toString()));
    }
}

QList<VarRow> PollSession::rows() const
{
    QList<VarRow> out;
    const qint64 t = now();
    for (const VarState &v : vars_) {
        VarRow row;
        row.name = v.def.name;
        row.type = dataTypeName(v.def.dataType);
        row.stationNo = v.stationNo;
        row.address = v.def.addrText;
        row.value = v.haveValue ? valuesText(v.def.dataType, v.values) : QString("-");
        row.code = v.lastCode;
        row.ageMs = v.lastGoodMs < 0 ? -1 : t - v.lastGoodMs;
        out.append(row);
    }
    return out;
}

QString PollSession::heading() const
{
    return QString("corvalin-poll  %1  variant %2  t=%3s  exchanges %4: %5 ok, %6 retries, %7 failed  "
                   "writes %8/%9")
        .arg(portText_, options_.variant == 0 ? "A" : "B", QString::number(now() / 1000.0, 'f', 1))
        .arg(stats_.exchanges).arg(stats_.successes).arg(stats_.retries).arg(stats_.failures)
        .arg(stats_.writesOk).arg(stats_.writesRequested);
}

void PollSession::refreshDisplay()
{
    display_->refresh(now(), heading(), rows());
}
