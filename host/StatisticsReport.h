// The run's statistics as an observer: it follows every exchange, adds the
// statistics to the summary and, with --stats-every, prints them during the
// run too.
#ifndef CORVALIN_HOST_STATISTICSREPORT_H
#define CORVALIN_HOST_STATISTICSREPORT_H

#include "PollObserver.h"
#include "PollStatistics.h"

class Display;

class StatisticsReport : public PollObserver
{
public:
    // everySec 0: only in the summary.
    StatisticsReport(Display *display, const PollVarList &vars, double everySec);

    const PollStatistics &statistics() const { return stats_; }

    void replyReceived(const ExchangeReport &report) override;
    bool wantsValueUpdates() const override { return false; }
    bool readsNames() const override { return false; }
    bool takesWrites() const override { return false; }
    void tick(const PollSnapshot &snapshot) override;
    void summarize(qint64 tMs, QJsonObject *summary, SummaryText *lines) override;
    bool readsSummary() const override { return false; }

private:
    // The statistics lines, the first behind prefix, as the time tMs saw them.
    SummaryText::LineWriter linesWriter(const QString &prefix, qint64 tMs) const;

    Display *display_;
    PollStatistics stats_;
    qint64 everyMs_;
    qint64 nextMs_;
};

#endif
