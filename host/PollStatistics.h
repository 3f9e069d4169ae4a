// Statistics of a poll run for a commissioning engineer: per variable how
// often it was read, how often that failed and how stale it got; for the
// line the frames sent, answered and lost and how long replies took.
#ifndef CORVALIN_HOST_POLLSTATISTICS_H
#define CORVALIN_HOST_POLLSTATISTICS_H

#include "VarFile.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The nearest rank (from 1) of the share `fraction` (0 to 1) of count
// samples: the sorted sample at that rank is the one that share of them
// does not exceed.
qint64 nearestRank(double fraction, qint64 count);

// Reply times in a histogram of fixed size, so that a run of days costs no
// more memory than one of seconds: exact below 128 us, then within 1 %.
class ReplyTimes
{
public:
    ReplyTimes();
    void add(qint64 us);
    qint64 count() const { return count_; }
    qint64 maxUs() const { return max_; }
    // The value that a share `fraction` (0 to 1) of the replies did not
    // exceed (nearest rank); -1 without samples.
    qint64 percentileUs(double fraction) const;

private:
    static int bucketOf(qint64 us);
    static qint64 middleOf(int bucket);

    std::vector<qint64> counts_;
    qint64 count_ = 0;
    qint64 max_ = -1;
};

struct VarStatistics
{
    qint64 reads = 0;       // requests covering the variable that succeeded
    qint64 failures = 0;    // ... and that were given up
    int lastCode = -1;      // of the last exchange covering it (of its worst value: ValueHealth.h)
    qint64 lastGoodMs = -1; // what the shown value is as old as: its oldest value's last good read
    qint64 worstGapMs = -1; // longest time between two good reads

    void goodRead(qint64 tMs) { goodRead(tMs, tMs); }
    // A good read of a value of several at tMs, after which the oldest of
    // them was read at oldestMs (-1 while one was never read).
    void goodRead(qint64 tMs, qint64 oldestMs);
    // The longest the shown value went without a fresh read, the time since
    // the last read included; -1 when it was never read.
    qint64 worstAgeMs(qint64 nowMs) const;
};

class PollStatistics
{
public:
    explicit PollStatistics(const QStringList &varNames);
    // The names taken from the list itself, shared with it.
    static PollStatistics of(const PollVarList &vars);

    // One DataCom call: success (codes 1, 100), the reply's length and the
    // time from the frame's last byte out to its reply in.
    void exchange(bool success, int replyBytes, qint64 replyUs);
    // A frame the port did not take (whole): not one of those sent.
    void notSent() { ++notSent_; }
    VarStatistics &var(int index) { return vars_[index]; }
    const VarStatistics &var(int index) const { return vars_.at(index); }
    int varCount() const { return static_cast<int>(vars_.size()); }

    qint64 framesSent() const { return sent_; }
    qint64 framesGood() const { return good_; }
    double lossPercent() const;
    const ReplyTimes &replyTimes() const { return times_; }

    // The fields the summary and the periodic statistics carry.
    void addTo(QJsonObject *object, qint64 nowMs) const;
    // One line for the frames and reply times, then a small table of variables.
    QStringList lines(qint64 nowMs) const;
    // The first of them: frames and reply times.
    QString lineFigures() const;
    // The same lines one by one, none of them kept.
    void writeLines(qint64 nowMs, const std::function<void(const QString &line)> &sink) const;

private:
    PollStatistics() = default;

    PollVarList defs_; // for the names
    std::vector<VarStatistics> vars_;
    qint64 sent_ = 0;
    qint64 good_ = 0;
    qint64 bad_ = 0;    // a reply came and was refused
    qint64 silent_ = 0; // no reply at all
    qint64 notSent_ = 0;
    ReplyTimes times_;
};

#endif
