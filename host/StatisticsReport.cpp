#include "StatisticsReport.h"

#include "Display.h"

StatisticsReport::StatisticsReport(Display *display, const PollVarList &vars, double everySec)
    : display_(display)
    , stats_(PollStatistics::of(vars))
    , everyMs_(static_cast<qint64>(everySec * 1000))
    , nextMs_(everyMs_)
{}

void StatisticsReport::replyReceived(const ExchangeReport &r)
{
    const qint64 us = r.replyUs >= 0 ? r.replyUs : (r.replyMs - r.sent.tMs) * 1000;
    // A write held back after the port came back never met the line.
    if (r.sent.notSent) {
        if (!r.sent.heldBack)
            stats_.notSent();
    } else {
        stats_.exchange(isSuccessCode(r.code), r.rx.size(), us);
    }
    const bool read = r.served.listKind != 1;
    for (int k = 0; k < r.varIndexes.size(); ++k) {
        const int i = r.varIndexes.at(k);
        if (i < 0 || i >= stats_.varCount())
            continue;
        VarStatistics &v = stats_.var(i);
        // A variable of several values is as good and as old as its worst one.
        const VarHealth h = k < r.health.size() ? r.health.at(k) : VarHealth{r.code, r.replyMs, false};
        v.lastCode = h.code;
        // r.vars names what this frame fetched (a bit read's frames carry
        // different bits), so every good frame is a good read of them.
        if (read && (r.outcome == OutcomeDone || r.outcome == OutcomePartial))
            v.goodRead(r.replyMs, h.lastGoodMs);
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
    if (display_->mode() == Display::Json) {
        QJsonObject o;
        o["event"] = "stats";
        o["t_ms"] = snapshot.tMs;
        stats_.addTo(&o, snapshot.tMs);
        if (snapshot.stats) {
            o["passes"] = snapshot.stats->passes;
            o["overruns"] = snapshot.stats->overruns;
        }
        display_->event(o, QString());
        return;
    }
    // Under the table only the line's figures fit; plain output gets all.
    const QString stamp = stampText(snapshot.tMs) + " statistics: ";
    if (display_->mode() == Display::Table) {
        display_->event(QJsonObject(), stamp + stats_.lineFigures());
        return;
    }
    SummaryText text;
    text.append(linesWriter(stamp, snapshot.tMs));
    display_->writeLines(text);
}

SummaryText::LineWriter StatisticsReport::linesWriter(const QString &prefix, qint64 tMs) const
{
    const PollStatistics *stats = &stats_;
    return [stats, prefix, tMs](const SummaryText::LineSink &sink) {
        bool first = true;
        stats->writeLines(tMs, [&](const QString &line) {
            sink(first ? prefix + line : line);
            first = false;
        });
    };
}

void StatisticsReport::summarize(qint64 tMs, QJsonObject *summary, SummaryText *lines)
{
    if (summary)
        stats_.addTo(summary, tMs);
    lines->append(linesWriter("statistics: ", tMs));
}
