/*
 * Turns exchange reports and value updates into CSV rows. The constructor fixes one cell per
 * value; replyReceived flags the cells whose read was given up, valueUpdated stores their text,
 * and tick joins the two into a row. The first failed write ends the logging, and wantsStop hands
 * its reason to the run.
 */
#include "CsvRecorder.h"

#include "WallClock.h"

CsvRecorder::CsvRecorder(const PollVarList &vars)
{
    header_.append("time");
    for (const PollVar &v : vars) {
        const int values = v.dataType == 0 ? v.count : v.count / unitsPerValue(v.dataType);
        const QString unit = v.unit().isEmpty() ? QString() : QString(" [%1]").arg(v.unit());
        // An index into cells_, which has no time cell: after a first variable of 3 values header_
        // holds 4 names, so the next variable starts at 3.
        firstColumn_.append(header_.size() - 1);
        columns_.append(values);
        for (int i = 0; i < values; ++i)
            header_.append((values == 1 ? v.name : QString("%1[%2]").arg(v.name).arg(i)) + unit);
    }
    for (int i = 1; i < header_.size(); ++i)
        cells_.append(QString());
    failing_.fill(false, cells_.size());
}

void CsvRecorder::replyReceived(const ExchangeReport &report)
{
    // Set before the outcome is looked at, so even a read that is being repeated earns the next
    // tick a row.
    fresh_ = true;
    // A read that is being repeated leaves its values as they were.
    const bool good = report.outcome == OutcomeDone || report.outcome == OutcomePartial;
    if (!good && report.outcome != OutcomeFailed)
        return;
    for (const CoveredValue &c : report.values) {
        if (c.var >= 0 && c.var < columns_.size() && c.element >= 0 && c.element < columns_.at(c.var))
            failing_[firstColumn_.at(c.var) + c.element] = !good;
    }
}

void CsvRecorder::valueUpdated(const ValueUpdate &u)
{
    if (u.varIndex < 0 || u.varIndex >= columns_.size())
        return;
    ValueView view = u.view;
    view.dataType = u.dataType;
    for (int i = 0; i < columns_.at(u.varIndex) && i < u.values.size(); ++i) {
        // A value no read has fetched yet stays empty.
        if (u.read.value(i, true))
            cells_[firstColumn_.at(u.varIndex) + i] = engineeringText(view, u.values.at(i));
    }
}

void CsvRecorder::tick(const PollSnapshot &snapshot)
{
    // A refresh with nothing new since the last row (the run's last one,
    // right after a pass) adds no row.
    if (!fresh_ || !log_.isOpen() || !failure_.isEmpty())
        return;
    fresh_ = false;
    // Only this copy is blanked: cells_ keeps the text, which shows again once a good read clears
    // the flag.
    QStringList row = cells_;
    for (int i = 0; i < failing_.size(); ++i) {
        if (failing_.at(i))
            row[i].clear();
    }
    if (!log_.writeRow(QStringList(isoUtc(wallStartMs_ + snapshot.tMs)) + row))
        failure_ = "the CSV log cannot be written: " + log_.errorText();
}

bool CsvRecorder::wantsStop(QString *reason)
{
    if (failure_.isEmpty())
        return false;
    *reason = failure_;
    return true;
}
