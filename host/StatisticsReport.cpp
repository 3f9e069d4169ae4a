#include "StatisticsReport.h"

#include "Display.h"

StatisticsReport::StatisticsReport(Display *display, const QStringList &varNames, double everySec)
    : display_(display)
    , stats_(varNames)
    , everyMs_(static_cast<qint64>(everySec * 1000))
    , nextMs_(everyMs_)
{
    for (int i = 0; i < varNames.size(); ++i)
        index_.insert(varNames.at(i), i);
}

void StatisticsReport::replyReceived(const ExchangeReport &r)
{
    const qint64 us = r.replyUs >= 0 ? r.replyUs : (r.replyMs - r.sent.tMs) * 1000;
    stats_.exchange(isSuccessCode(r.code), r.rx.size(), us);
    const bool read = r.served.listKind != 1;
    for (const QString &name : r.vars) {
        const int i = index_.value(name, -1);
        if (i < 0)
            continue;
        VarStatistics &v = stats_.var(i);
        v.lastCode = r.code;
        // r.vars names what this frame fetched (a bit read's frames carry
        // different bits), so every good frame is a good read of them.
        if (read && (r.outcome == OutcomeDone || r.outcome == OutcomePartial))
            v.goodRead(r.replyMs);
        else if (read && r.outcome == OutcomeFailed)
            ++v.failures;
    }
}

void StatisticsReport::tick(const PollSnapshot &snapshot)
{
    if (everyMs_ <= 0 || snapshot.tMs < nextMs_)
        return;
    while (nextMs_ <= snapshot.tMs)
        nextMs_ += everyMs_;
    QJsonObject o;
    o["event"] = "stats";
    o["t_ms"] = snapshot.tMs;
    stats_.addTo(&o, snapshot.tMs);
    if (snapshot.stats) {
        o["passes"] = snapshot.stats->passes;
        o["overruns"] = snapshot.stats->overruns;
    }
    const QStringList lines = stats_.lines(snapshot.tMs);
    const QString first = stampText(snapshot.tMs) + " statistics: " + lines.first();
    // Under the table only the line's figures fit; plain output gets all.
    display_->event(o, display_->mode() == Display::Table ? first : (QStringList(first) + lines.mid(1)).join("\n"));
}

void StatisticsReport::summarize(qint64 tMs, QJsonObject *summary, QStringList *lines)
{
    stats_.addTo(summary, tMs);
    const QStringList mine = stats_.lines(tMs);
    lines->append("statistics: " + mine.first());
    lines->append(mine.mid(1));
}
