#include "ExchangeEvents.h"

#include "Display.h"
#include "ValueCodec.h"
#include "WallClock.h"

#include <QJsonArray>

namespace {

QJsonObject eventObject(const char *name, qint64 tMs)
{
    QJsonObject o;
    o["event"] = name;
    o["t_ms"] = tMs;
    return o;
}

// The view of the values, for the data type the event names.
ValueView viewOf(ValueView view, int dataType)
{
    view.dataType = dataType;
    return view;
}

QString variantName(int variant)
{
    return variant == 0 ? "A" : "B";
}

} // namespace

QJsonValue shownValuesJson(const ValueView &view, const QList<double> &values, const QList<bool> &read)
{
    if (!read.contains(false) || values.isEmpty())
        return engineeringValuesJson(view, values);
    if (values.size() == 1)
        return QJsonValue();
    QJsonArray list;
    for (int i = 0; i < values.size(); ++i)
        list.append(read.value(i, true) ? engineeringJson(view, values.at(i)) : QJsonValue());
    return list;
}

QJsonValue shownRawJson(const ValueView &view, const QList<double> &values, const QList<bool> &read)
{
    ValueView bare = view;
    bare.scale = 1;
    bare.offset = 0;
    return shownValuesJson(bare, values, read);
}

QString shownValuesText(const ValueView &view, const QList<double> &values, const QList<bool> &read)
{
    if (!read.contains(false))
        return engineeringValuesText(view, values);
    QStringList parts;
    for (int i = 0; i < values.size(); ++i)
        parts.append(read.value(i, true) ? engineeringText(view, values.at(i)) : QString("-"));
    return parts.isEmpty() ? QString("-") : withUnit(parts.join(", "), view.unit);
}

QJsonObject startJson(const RunStart &s)
{
    QJsonObject o = eventObject("start", s.tMs);
    o["port"] = s.port;
    o["variant"] = variantName(s.variant);
    o["station"] = s.stationNo;
    o["multi_station"] = s.multiStation;
    o["retries"] = s.retries;
    o["block"] = s.blockLen;
    o["timeout_ms"] = s.timeoutMs;
    o["variables"] = QJsonArray::fromStringList(s.variables);
    o["cyclic_entries"] = s.cyclicEntries;
    return o;
}

QString startText(const RunStart &s)
{
    return QString("polling %1 variable(s) in %2 cyclic read(s) on %3, variant %4, %5, from %6")
        .arg(s.variables.size())
        .arg(s.cyclicEntries)
        .arg(s.port, variantName(s.variant),
             s.multiStation ? QString("multi-station") : QString("station %1").arg(s.stationNo), isoUtc(s.wallStartMs));
}

QJsonObject exchangeJson(const ExchangeReport &r, bool withTrace)
{
    QJsonObject o = eventObject("exchange", r.replyMs);
    o["seq"] = r.seq;
    o["list"] = listKindName(r.served.listKind);
    o["code"] = r.code;
    o["code_text"] = resultCodeText(r.code);
    o["outcome"] = outcomeName(r.outcome);
    o["var"] = r.served.hostText;
    o["vars"] = QJsonArray::fromStringList(r.vars);
    o["station"] = r.served.stationNo;
    o["type"] = r.served.dataType;
    o["addr"] = r.served.regAddr;
    o["frame"] = r.sent.frameNo;
    o["frames"] = r.sent.frames;
    o["expect_len"] = r.sent.replyLen;
    o["rx_len"] = r.rx.size();
    o["rtt_ms"] = r.replyMs - r.sent.tMs;
    o["retry_count"] = r.retryCount;
    o["finish_flag"] = r.finishFlag;
    if (r.staleBytes > 0) {
        o["stale_bytes"] = r.staleBytes;
        o["stale_reason"] = r.staleReason;
    }
    if (withTrace) {
        o["tx"] = hexBytes(r.sent.tx);
        o["rx"] = hexBytes(r.rx);
        o["tx_t_ms"] = r.sent.tMs;
    }
    if (r.sent.notSent)
        o["not_sent"] = true;
    if (r.sent.heldBack)
        o["held_back"] = true;
    return o;
}

QStringList exchangeTrace(const ExchangeReport &r)
{
    const QString label = QString("%1 %2 frame %3/%4")
                              .arg(listKindName(r.served.listKind), r.served.hostText)
                              .arg(r.sent.frameNo)
                              .arg(r.sent.frames);
    QStringList lines;
    // A frame the port did not take (whole) never went out: it is not shown as sent.
    if (r.sent.heldBack)
        lines << QString("%1 NOT SENT %2: %3 (%4 bytes; queued before the serial port went away, it is held back)")
                     .arg(stampText(r.sent.tMs), label, hexBytes(r.sent.tx))
                     .arg(r.sent.tx.size());
    else if (r.sent.notSent)
        lines << QString("%1 NOT SENT %2: %3 (%4 bytes; the port did not take all of it)")
                     .arg(stampText(r.sent.tMs), label, hexBytes(r.sent.tx))
                     .arg(r.sent.tx.size());
    else
        lines << QString("%1 TX %2: %3 (%4 bytes, expecting %5)")
                     .arg(stampText(r.sent.tMs), label, hexBytes(r.sent.tx))
                     .arg(r.sent.tx.size())
                     .arg(r.sent.replyLen < 0 ? QString("any length") : QString::number(r.sent.replyLen));
    lines << QString("%1 RX %2 (%3 bytes in %4 ms) -> code %5 %6, %7")
                 .arg(stampText(r.replyMs), r.rx.isEmpty() ? QString("(nothing)") : hexBytes(r.rx))
                 .arg(r.rx.size())
                 .arg(r.replyMs - r.sent.tMs)
                 .arg(r.code)
                 .arg(resultCodeText(r.code), outcomeName(r.outcome));
    return lines;
}

QJsonObject staleJson(const StaleBytes &s)
{
    QJsonObject o = eventObject("stale", s.tMs);
    o["stale_bytes"] = s.bytes.size();
    o["bytes"] = hexBytes(s.bytes);
    o["reason"] = s.reason;
    return o;
}

QString staleTrace(const StaleBytes &s)
{
    return QString("%1 DISCARDED %2 (%3 bytes: %4)")
        .arg(stampText(s.tMs), hexBytes(s.bytes))
        .arg(s.bytes.size())
        .arg(s.reason);
}

QJsonObject valueJson(const ValueUpdate &u)
{
    QJsonObject o = eventObject("value", u.tMs);
    o["var"] = u.var;
    const ValueView view = viewOf(u.view, u.dataType);
    o["value"] = shownValuesJson(view, u.values, u.read);
    o["previous"] = u.hadPrevious ? shownValuesJson(view, u.previous, u.previousRead) : QJsonValue();
    if (!view.unit.isEmpty())
        o["unit"] = view.unit;
    if (view.scaled())
        o["raw"] = shownRawJson(view, u.values, u.read);
    o["bytes"] = hexBytes(u.bytes);
    o["list"] = u.listName;
    return o;
}

QJsonObject queuedJson(const RequestEvent &e)
{
    QJsonObject o = eventObject(e.write ? "write_queued" : "once_queued", e.tMs);
    o["var"] = e.var;
    if (e.write) {
        o["value"] = e.valueText;
        o["bytes"] = hexBytes(e.bytes);
    }
    o["id"] = e.id;
    o[e.write ? "write_list" : "once_list"] = e.listSize;
    return o;
}

QString queuedText(const RequestEvent &e)
{
    if (e.write)
        return QString("%1 write %2 = %3 queued (id %4)").arg(stampText(e.tMs), e.var, e.valueText).arg(e.id);
    return QString("%1 one-shot read of %2 queued (id %3)").arg(stampText(e.tMs), e.var).arg(e.id);
}

QJsonObject resultJson(const RequestEvent &e)
{
    QJsonObject o = eventObject(e.write ? "write_result" : "once_result", e.tMs);
    o["var"] = e.var;
    o["id"] = e.id;
    o["ok"] = e.ok;
    if (e.unfinished) {
        o["reason"] = e.reason;
        return o;
    }
    o["code"] = e.code;
    if (!e.reason.isEmpty())
        o["reason"] = e.reason;
    if (e.write && e.ok)
        o["acknowledged"] = !e.unanswered;
    if (e.write)
        o["value"] = e.valueText;
    else if (e.ok)
        o["value"] = engineeringValuesJson(viewOf(e.view, e.dataType), e.values);
    return o;
}

QString resultText(const RequestEvent &e)
{
    const QString t = stampText(e.tMs);
    if (e.unfinished)
        return QString("%1 %2 %3 did not finish (%4)").arg(t, e.write ? "write" : "one-shot read", e.var, e.reason);
    if (e.write)
        return e.ok ? QString(e.unanswered ? "%1 write %2 = %3 sent (station 0 answers no write: not acknowledged)"
                                           : "%1 write %2 = %3 acknowledged")
                          .arg(t, e.var, e.valueText)
                    : QString("%1 write %2 = %3 FAILED: %4").arg(t, e.var, e.valueText, e.reason);
    return e.ok
        ? QString("%1 one-shot read %2 = %3").arg(t, e.var, engineeringValuesText(viewOf(e.view, e.dataType), e.values))
        : QString("%1 one-shot read %2 FAILED: %3").arg(t, e.var, e.reason);
}

QJsonObject lineJson(qint64 tMs, bool lost, const QString &reason)
{
    QJsonObject o = eventObject(lost ? "line_lost" : "line_back", tMs);
    if (lost)
        o["reason"] = reason;
    return o;
}

QString lineText(qint64 tMs, bool lost, const QString &reason)
{
    return lost ? QString("%1 serial port lost: %2").arg(stampText(tMs), reason)
                : QString("%1 serial port open again, polling on").arg(stampText(tMs));
}

QJsonObject noticeJson(const DriverNotice &n)
{
    if (!n.finish) {
        QJsonObject o = eventObject("change_notify", n.tMs);
        o["owner_kind"] = n.ownerKind;
        o["list_size"] = n.listSize;
        o["flag"] = n.flag;
        return o;
    }
    QJsonObject o = eventObject("finish_notify", n.tMs);
    o["notify_arg"] = n.notifyArg;
    o["owner_kind"] = n.ownerKind;
    o["id"] = n.ownerId;
    o["status"] = n.status;
    return o;
}

QString noticeTrace(const DriverNotice &n)
{
    if (!n.finish)
        return QString("%1 ChangeNotify owner kind %2").arg(stampText(n.tMs)).arg(n.ownerKind);
    return QString("%1 FinishNotify owner %2/%3 status %4")
        .arg(stampText(n.tMs))
        .arg(n.ownerKind)
        .arg(n.ownerId)
        .arg(n.status);
}

void EventLog::runStarted(const RunStart &start)
{
    setLineStamps(start.wallStartMs, isoStamps_);
    display_->setWallStart(start.wallStartMs);
    // The JSON form lists every variable: only made when it is shown.
    display_->event(display_->mode() == Display::Json ? startJson(start) : QJsonObject(), startText(start));
}

void EventLog::staleDiscarded(const StaleBytes &stale)
{
    display_->event(staleJson(stale), QString());
    if (trace_)
        display_->trace(staleTrace(stale));
}

void EventLog::replyReceived(const ExchangeReport &report)
{
    // Only JSON output shows every exchange: the poll loop is the hot path,
    // so the event is not even built otherwise.
    if (display_->mode() == Display::Json)
        display_->event(exchangeJson(report, trace_), QString());
    if (trace_) {
        for (const QString &line : exchangeTrace(report))
            display_->trace(line);
    }
}

void EventLog::valueUpdated(const ValueUpdate &update)
{
    // Only JSON shows it: a first read of 100,000 variables is 100,000 updates.
    if (display_->mode() == Display::Json)
        display_->event(valueJson(update), QString());
}

bool EventLog::wantsValueUpdates() const
{
    return display_->mode() == Display::Json;
}

bool EventLog::readsNames() const
{
    return display_->mode() == Display::Json || trace_;
}

void EventLog::requestQueued(const RequestEvent &event)
{
    display_->event(queuedJson(event), queuedText(event));
}

void EventLog::requestFinished(const RequestEvent &event)
{
    display_->event(resultJson(event), resultText(event));
}

void EventLog::driverNotified(const DriverNotice &notice)
{
    if (display_->mode() == Display::Json)
        display_->event(noticeJson(notice), QString());
    if (trace_)
        display_->trace(noticeTrace(notice));
}

void EventLog::lineLost(qint64 tMs, const QString &reason)
{
    display_->event(lineJson(tMs, true, reason), lineText(tMs, true, reason));
}

void EventLog::lineBack(qint64 tMs)
{
    display_->event(lineJson(tMs, false, QString()), lineText(tMs, false, QString()));
}

void EventLog::reopenFailed(qint64 tMs, const QString &reason, qint64 retryInMs)
{
    QJsonObject o = eventObject("reopen_failed", tMs);
    o["reason"] = reason;
    o["retry_in_ms"] = retryInMs;
    display_->event(o,
                    QString("%1 serial port still away: %2; next try in %3 s")
                        .arg(stampText(tMs), reason)
                        .arg(retryInMs / 1000.0, 0, 'f', retryInMs % 1000 == 0 ? 0 : 1));
}

void EventLog::tick(const PollSnapshot &snapshot)
{
    display_->refresh(snapshot.tMs, snapshot.heading, snapshot.rowCount, snapshot.row);
}

bool EventLog::readsSummary() const
{
    return display_->mode() == Display::Json;
}

void EventLog::runEnded(const QJsonObject &summary, const SummaryText &text)
{
    display_->closing(summary, text);
    // The summary had nowhere to go: its reason goes where errors do.
    if (!display_->writeError().isEmpty())
        display_->error(QString("%1 (exit %2)").arg(summary.value("reason").toString()).arg(stopExitCode()),
                        stopExitCode());
}

bool EventLog::wantsStop(QString *reason)
{
    if (!display_->broken())
        return false;
    *reason = display_->writeError().isEmpty() ? QString("output closed")
                                               : "standard output cannot be written: " + display_->writeError();
    return true;
}

int EventLog::stopExitCode() const
{
    return display_->writeError().isEmpty() ? ExitOk : ExitBadOption;
}
