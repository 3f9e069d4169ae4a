#include "MqttGateway.h"

#include "Display.h"
#include "ExchangeEvents.h"
#include "MqttBridge.h"
#include "Output.h"
#include "RunStats.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

namespace {

qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The longest the status's link figures go uncounted, whatever --interval says.
const qint64 LinkCountEveryMs = 5000;

const char *eventState(BridgeEvent::Kind kind)
{
    switch (kind) {
    case BridgeEvent::Connected: return "connected";
    case BridgeEvent::Disconnected: return "disconnected";
    case BridgeEvent::Refused: return "refused";
    case BridgeEvent::Trouble: return "trouble";
    }
    return "";
}

} // namespace

MqttGateway::MqttGateway(MqttBridge *bridge, const PollVarList &vars, ValueFormat defaultFormat, Display *display)
    : bridge_(bridge)
    , display_(display)
    , vars_(vars.size())
{
    for (int i = 0; i < vars.size(); ++i) {
        vars_[i].view = vars.at(i).view(defaultFormat);
    }
}

void MqttGateway::runStarted(const RunStart &start)
{
    QJsonObject link;
    link["port"] = start.port;
    link["exchanges"] = 0;
    link["ok"] = false;
    link["time"] = wallClockText(start.wallStartMs + start.tMs);
    port_ = start.port;
    bridge_->setLink(link);
    startMs_ = start.tMs;
    wallStartMs_ = start.wallStartMs;
    stats_ = start.stats;
    linkCountedMs_ = start.tMs;
    clock_.start();
}

void MqttGateway::replyReceived(const ExchangeReport &report)
{
    // Writes tell nothing about the value; a repeat is not an outcome yet.
    // A frame of a request of several (a status-bit read) that succeeded has
    // read the variables it covers as surely as a whole request.
    // A variable of several values read a piece at a time is as good as its
    // worst value: a good read of one does not make up for another's failure.
    if (report.served.listKind == 1 || report.outcome == OutcomeRetrying)
        return;
    const qint64 t = wallMs();
    bool wake = false;
    for (int k = 0; k < report.varIndexes.size(); ++k) {
        const int i = report.varIndexes.at(k);
        if (i < 0 || i >= vars_.size())
            continue;
        const VarHealth h = k < report.health.size()
            ? report.health.at(k)
            : VarHealth{report.code, report.replyMs, report.outcome == OutcomeFailed};
        Var &v = vars_[i];
        v.code = h.code;
        v.oldestMs = h.lastGoodMs;
        v.quality = h.good() ? Quality::Good : h.lastGoodMs < 0 ? Quality::Bad : Quality::Stale;
        if (report.outcome == OutcomeDone || report.outcome == OutcomePartial)
            goodReads_.append(i);
        else
            wake = bridge_->values().readFailed(i, v.code, resultCodeText(v.code), t, h.lastGoodMs < 0) || wake;
    }
    if (wake)
        bridge_->valuesChanged();
}

void MqttGateway::valueUpdated(const ValueUpdate &u)
{
    if (u.varIndex < 0 || u.varIndex >= vars_.size())
        return;
    Var &v = vars_[u.varIndex];
    v.haveValue = true;
    // A value of several that no read has fetched yet is null, not the 0
    // the cache starts with; the flags make a change of the state.
    v.value = shownValuesJson(v.view, u.values, u.read);
    v.raw = shownRawJson(v.view, u.values, u.read);
    v.bytes = u.bytes;
    if (u.read.contains(false) && v.raw.isArray()) {
        for (bool read : u.read)
            v.bytes.append(read ? '\1' : '\0');
    }
    if (bridge_->values().readGood(u.varIndex, v.value, v.raw, v.view.unit, v.bytes, v.code, resultCodeText(v.code),
                                   readTime(v), v.quality))
        bridge_->valuesChanged();
}

qint64 MqttGateway::readTime(const Var &v) const
{
    return v.oldestMs >= 0 ? wallStartMs_ + v.oldestMs : wallMs();
}

void MqttGateway::flushGoodReads()
{
    if (goodReads_.isEmpty())
        return;
    bool wake = false;
    for (int i : goodReads_) {
        const Var &v = vars_.at(i);
        if (v.haveValue)
            wake = bridge_->values().readGood(i, v.value, v.raw, v.view.unit, v.bytes, v.code, resultCodeText(v.code),
                                              readTime(v), v.quality)
                || wake;
    }
    goodReads_.clear();
    if (wake)
        bridge_->valuesChanged();
}

void MqttGateway::lineLost(qint64, const QString &reason)
{
    // No read covers anything while the port is away (--reopen): every value
    // is the last one read, not the device's now. Good again at its next read.
    flushGoodReads();
    const QString text = "serial port lost: " + reason;
    const qint64 t = wallMs();
    bool wake = false;
    for (int i = 0; i < vars_.size(); ++i)
        wake = bridge_->values().readFailed(i, -1, text, t, vars_.at(i).oldestMs < 0) || wake;
    if (wake)
        bridge_->valuesChanged();
}

QList<RuntimeWrite> MqttGateway::takeWrites()
{
    flushGoodReads();
    // Counted at every refresh, and at least this often whatever --interval
    // says: with the refresh once an hour (plain lines that keep a journal
    // small), every status of the first hour said no exchange and not ok.
    if (stats_ && clock_.isValid() && clock_.elapsed() >= linkCountedMs_ - startMs_ + LinkCountEveryMs)
        countLink(*stats_, startMs_ + clock_.elapsed());
    // Connection news as it happens, not at the next refresh.
    if (bridge_->eventsWaiting() && clock_.isValid())
        showEvents(startMs_ + clock_.elapsed());
    QList<RuntimeWrite> out;
    if (!bridge_->writes().waiting())
        return out;
    for (const WriteOrder &order : bridge_->writes().take()) {
        RuntimeWrite w;
        w.tag = order.serial;
        w.varIndex = order.varIndex;
        w.valueText = order.valueText;
        w.encoded = order.encoded;
        taken_.insert(order.serial, order);
        out.append(w);
    }
    return out;
}

void MqttGateway::writeTaken(quint64 tag, int ownerId)
{
    queued_.insert(ownerId, taken_.take(tag));
}

void MqttGateway::requestFinished(const RequestEvent &e)
{
    if (!e.write)
        return;
    const auto it = queued_.find(e.id);
    if (it == queued_.end())
        return;
    const WriteOrder order = it.value();
    queued_.erase(it);
    const QString reason = e.unfinished ? QString("unfinished when the gateway stopped") : e.reason;
    const WriteOutcome w = bridge_->writes().finish(order,
                                                    !e.ok              ? WriteOutcome::Failed
                                                        : e.unanswered ? WriteOutcome::Sent
                                                                       : WriteOutcome::Acknowledged,
                                                    e.code, e.ok ? QString() : reason, wallMs());
    bridge_->publishResult(w, order.correlation);
}

void MqttGateway::countLink(const RunStats &s, qint64 tMs)
{
    QJsonObject link;
    link["port"] = port_;
    link["exchanges"] = s.exchanges;
    link["successes"] = s.successes;
    link["retries"] = s.retries;
    link["failures"] = s.failures;
    link["last_success_age_ms"] = s.lastSuccessMs < 0 ? QJsonValue() : QJsonValue(tMs - s.lastSuccessMs);
    // The exchange a lost port cut short often falls in the millisecond of
    // the success before it: not told by the times.
    link["ok"] = s.lastOk;
    link["uptime_s"] = tMs / 1000;
    // Counted now, published at every heartbeat: the status's own time is
    // not the figures'.
    link["time"] = wallClockText(wallStartMs_ + tMs);
    bridge_->setLink(link);
    linkCountedMs_ = tMs;
}

void MqttGateway::tick(const PollSnapshot &snapshot)
{
    flushGoodReads();
    if (snapshot.stats)
        countLink(*snapshot.stats, snapshot.tMs);
    showEvents(snapshot.tMs);
}

void MqttGateway::showEvents(qint64 tMs)
{
    if (tMs < 0)
        tMs = clock_.isValid() ? startMs_ + clock_.elapsed() : 0;
    for (const BridgeEvent &e : bridge_->takeEvents()) {
        QJsonObject o;
        o["event"] = "mqtt";
        o["t_ms"] = tMs;
        o["state"] = eventState(e.kind);
        o["message"] = e.text;
        display_->event(o, QString("%1 mqtt: %2").arg(secondsText(tMs), e.text));
    }
}

bool MqttGateway::wantsStop(QString *reason)
{
    if (!bridge_->refused(nullptr))
        return false;
    bridge_->refused(reason);
    return true;
}
