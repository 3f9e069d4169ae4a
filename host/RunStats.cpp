#include "RunStats.h"

#include "corvalin/CorvalinApi.h"

bool isSuccessCode(int code)
{
    return code == ResultOk || code == ResultForeignOk;
}

QString resultCodeText(int code)
{
    if (code == ResultRetrying)
        return "retrying";
    if (code == ResultOk)
        return "ok";
    if (code == ResultForeignOk)
        return "ok (foreign link)";
    struct Base
    {
        int base;
        const char *text;
    };
    static const Base bases[] = {
        {ResultForeignWrongLength, "wrong reply length (foreign link)"},
        {ResultForeignNoReply, "no reply (foreign link)"},
        {ResultForeignInvalidReply, "invalid reply (foreign link)"},
        {ResultWrongLength, "wrong reply length"},
        {ResultNoReply, "no reply"},
        {ResultInvalidReply, "invalid reply"},
    };
    for (const Base &b : bases) {
        if (code >= b.base && code <= b.base + 11)
            return QString(b.text);
    }
    return QString("code %1").arg(code);
}

QString outcomeName(ExchangeOutcome outcome)
{
    switch (outcome) {
    case OutcomeRetrying: return "retry";
    case OutcomePartial: return "partial";
    case OutcomeDone: return "done";
    case OutcomeFailed: return "failed";
    }
    return QString();
}

void RunStats::record(ExchangeOutcome outcome, qint64 nowMs)
{
    ++exchanges;
    lastOk = outcome == OutcomePartial || outcome == OutcomeDone;
    switch (outcome) {
    case OutcomePartial:
    case OutcomeDone:
        ++successes;
        lastSuccessMs = nowMs;
        break;
    case OutcomeRetrying:
        ++retries;
        lastTroubleMs = nowMs;
        break;
    case OutcomeFailed:
        ++failures;
        lastTroubleMs = nowMs;
        break;
    }
}

double lossPercent(const RunStats &stats)
{
    return stats.exchanges > 0 ? 100.0 * stats.failures / stats.exchanges : 0;
}

QString percentText(double percent, double limit)
{
    int decimals = 1;
    const auto side = [](double a, double b) { return a > b ? 1 : a < b ? -1 : 0; };
    while (decimals < 6 && side(QString::number(percent, 'f', decimals).toDouble(), limit) != side(percent, limit))
        ++decimals;
    return QString::number(percent, 'f', decimals);
}

int runVerdict(const RunStats &stats, qint64 endMs, qint64 windowMs, double maxLossPercent)
{
    if (stats.successes == 0)
        return ExitLinkFailed;
    if (lossPercent(stats) > maxLossPercent)
        return ExitLinkFailed;
    if (stats.lastTroubleMs > stats.lastSuccessMs && endMs - stats.lastSuccessMs >= windowMs)
        return ExitLinkFailed;
    if (stats.writesFailed > 0 || stats.onceFailed > 0 || stats.writesPending() > 0 || stats.oncePending() > 0)
        return ExitRequestFailed;
    return ExitOk;
}

QString exitCodeText(int exitCode)
{
    switch (exitCode) {
    case ExitOk: return "ok";
    // After a run, only output it could not write: --csv, --capture, stdout.
    case ExitBadOption: return "bad option, or output that cannot be written";
    case ExitBadVarFile: return "bad variables file";
    case ExitPort: return "port or simulator cannot be opened";
    case ExitLinkFailed: return "link failed";
    case ExitDriver: return "driver cannot be loaded";
    case ExitRequestFailed: return "a write or one-shot read did not succeed";
    case ExitBrokerRefused: return "the MQTT broker refused the connection";
    }
    return QString("exit %1").arg(exitCode);
}

QJsonObject summaryJson(const RunStats &stats, qint64 durationMs, int exitCode)
{
    QJsonObject o;
    o["event"] = "summary";
    o["duration_ms"] = durationMs;
    o["exchanges"] = stats.exchanges;
    o["successes"] = stats.successes;
    o["failures"] = stats.failures;
    o["retries"] = stats.retries;
    o["writes_requested"] = stats.writesRequested;
    o["writes_ok"] = stats.writesOk;
    o["writes_unanswered"] = stats.writesUnanswered;
    o["writes_failed"] = stats.writesFailed;
    o["once_requested"] = stats.onceRequested;
    o["once_ok"] = stats.onceOk;
    o["once_failed"] = stats.onceFailed;
    o["loss_percent"] = qRound(lossPercent(stats) * 10) / 10.0;
    o["stale_bytes"] = stats.staleBytes;
    o["line_losses"] = stats.lineLosses;
    o["passes"] = stats.passes;
    o["overruns"] = stats.overruns;
    o["exit_code"] = exitCode;
    o["exit_text"] = exitCodeText(exitCode);
    return o;
}

QString summaryText(const RunStats &stats, qint64 durationMs, int exitCode)
{
    QString text = QString("summary: %1 s, %2 exchanges, %3 successes, %4 failures, %5 retries; "
                           "writes %6 acknowledged, %7 failed")
                       .arg(durationMs / 1000.0, 0, 'f', 1)
                       .arg(stats.exchanges)
                       .arg(stats.successes)
                       .arg(stats.failures)
                       .arg(stats.retries)
                       .arg(stats.writesOk - stats.writesUnanswered)
                       .arg(stats.writesFailed);
    if (stats.writesUnanswered > 0)
        text += QString(", %1 sent unanswered (station 0)").arg(stats.writesUnanswered);
    if (stats.writesPending() > 0)
        text += QString(", %1 unfinished").arg(stats.writesPending());
    if (stats.onceRequested > 0) {
        text += QString("; one-shot reads %1 ok, %2 failed").arg(stats.onceOk).arg(stats.onceFailed);
        if (stats.oncePending() > 0)
            text += QString(", %1 unfinished").arg(stats.oncePending());
    }
    if (stats.staleBytes > 0)
        text += QString("; %1 stale bytes discarded").arg(stats.staleBytes);
    if (stats.lineLosses > 0)
        text += QString("; port lost %1 time(s)").arg(stats.lineLosses);
    text += QString("; %1 passes").arg(stats.passes);
    if (stats.overruns > 0)
        text += QString(", %1 overran the rate").arg(stats.overruns);
    text += QString("; exit %1 (%2)").arg(exitCode).arg(exitCodeText(exitCode));
    return text;
}
