#include "PollStatistics.h"

#include "Output.h"
#include "RunStats.h"

#include <QJsonArray>

#include <cmath>

namespace {

const int ExactBelow = 128; // microseconds counted one by one
const int SubBuckets = 64;  // per power of two above that
const int TopPower = 40;    // 2^40 us: twelve days

QJsonValue msJson(qint64 us)
{
    if (us < 0)
        return QJsonValue();
    return QJsonValue(std::round(us / 10.0) / 100.0);
}

QString msText(qint64 us)
{
    if (us < 0)
        return "-";
    // Below 10 ms a tenth of a millisecond is too coarse to tell replies apart.
    return QString::number(us / 1000.0, 'f', us < 10000 ? 2 : 1) + " ms";
}

} // namespace

ReplyTimes::ReplyTimes() : counts_(ExactBelow + (TopPower - 7 + 1) * SubBuckets, 0) {}

int ReplyTimes::bucketOf(qint64 us)
{
    if (us < ExactBelow)
        return static_cast<int>(qMax<qint64>(us, 0));
    int power = 63 - __builtin_clzll(static_cast<unsigned long long>(us));
    if (power > TopPower) {
        power = TopPower;
        us = (qint64(1) << (TopPower + 1)) - 1;
    }
    const int shift = power - 6;
    const int sub = static_cast<int>(us >> shift) - SubBuckets;
    return ExactBelow + (power - 7) * SubBuckets + sub;
}

qint64 ReplyTimes::middleOf(int bucket)
{
    if (bucket < ExactBelow)
        return bucket;
    const int power = 7 + (bucket - ExactBelow) / SubBuckets;
    const int sub = SubBuckets + (bucket - ExactBelow) % SubBuckets;
    const int shift = power - 6;
    return (qint64(sub) << shift) + (qint64(1) << shift) / 2;
}

void ReplyTimes::add(qint64 us)
{
    ++counts_[bucketOf(us)];
    ++count_;
    max_ = qMax(max_, us);
}

qint64 nearestRank(double fraction, qint64 count)
{
    return qMin(count, qMax<qint64>(1, static_cast<qint64>(std::ceil(fraction * count))));
}

qint64 ReplyTimes::percentileUs(double fraction) const
{
    if (count_ == 0)
        return -1;
    const qint64 rank = nearestRank(fraction, count_);
    qint64 seen = 0;
    for (size_t b = 0; b < counts_.size(); ++b) {
        seen += counts_[b];
        if (seen >= rank)
            return qMin(middleOf(static_cast<int>(b)), max_);
    }
    return max_;
}

void VarStatistics::goodRead(qint64 tMs, qint64 oldestMs)
{
    if (lastGoodMs >= 0)
        worstGapMs = qMax(worstGapMs, tMs - lastGoodMs);
    lastGoodMs = oldestMs;
    ++reads;
}

qint64 VarStatistics::worstAgeMs(qint64 nowMs) const
{
    if (lastGoodMs < 0)
        return -1;
    return qMax(worstGapMs, nowMs - lastGoodMs);
}

PollStatistics::PollStatistics(const QStringList &varNames) : vars_(std::size_t(varNames.size()))
{
    defs_.resize(varNames.size());
    for (int i = 0; i < varNames.size(); ++i)
        defs_[i].name = varNames.at(i);
}

PollStatistics PollStatistics::of(const PollVarList &vars)
{
    PollStatistics s;
    s.defs_ = vars;
    s.vars_.resize(std::size_t(vars.size()));
    return s;
}

void PollStatistics::exchange(bool success, int replyBytes, qint64 replyUs)
{
    ++sent_;
    if (success)
        ++good_;
    else if (replyBytes > 0)
        ++bad_;
    else
        ++silent_;
    // A frame without a reply says nothing about reply times but the timeout.
    if (replyBytes > 0)
        times_.add(replyUs);
}

double PollStatistics::lossPercent() const
{
    return sent_ == 0 ? 0.0 : 100.0 * static_cast<double>(sent_ - good_) / static_cast<double>(sent_);
}

void PollStatistics::addTo(QJsonObject *o, qint64 nowMs) const
{
    QJsonObject frames;
    frames["sent"] = sent_;
    frames["good"] = good_;
    frames["refused"] = bad_;
    frames["no_reply"] = silent_;
    frames["not_sent"] = notSent_;
    frames["loss_pct"] = std::round(lossPercent() * 100) / 100;
    (*o)["frames"] = frames;
    QJsonObject reply;
    reply["count"] = times_.count();
    reply["median"] = msJson(times_.percentileUs(0.5));
    reply["p99"] = msJson(times_.percentileUs(0.99));
    reply["max"] = msJson(times_.maxUs());
    (*o)["reply_ms"] = reply;
    QJsonArray list;
    for (int i = 0; i < varCount(); ++i) {
        const VarStatistics &v = vars_.at(i);
        QJsonObject entry;
        entry["var"] = defs_.at(i).name;
        entry["reads"] = v.reads;
        entry["failures"] = v.failures;
        entry["last_code"] = v.lastCode < 0 ? QJsonValue() : QJsonValue(v.lastCode);
        const qint64 age = v.worstAgeMs(nowMs);
        entry["worst_age_ms"] = age < 0 ? QJsonValue() : QJsonValue(age);
        list.append(entry);
    }
    (*o)["var_stats"] = list;
}

QStringList PollStatistics::lines(qint64 nowMs) const
{
    QStringList out;
    writeLines(nowMs, [&out](const QString &line) { out.append(line); });
    return out;
}

QString PollStatistics::lineFigures() const
{
    return QString("frames %1 sent, %2 good, %3 refused, %4 without reply%5, loss %6%; "
                   "reply time median %7, p99 %8, max %9")
        .arg(sent_)
        .arg(good_)
        .arg(bad_)
        .arg(silent_)
        .arg(notSent_ > 0 ? QString(", %1 not sent (the port did not take them)").arg(notSent_) : QString())
        .arg(lossPercent(), 0, 'f', 1)
        .arg(msText(times_.percentileUs(0.5)), msText(times_.percentileUs(0.99)), msText(times_.maxUs()));
}

void PollStatistics::writeLines(qint64 nowMs, const std::function<void(const QString &line)> &sink) const
{
    sink(lineFigures());
    // The cells of a row are made twice, once for the column widths and once
    // for the line, rather than held for every variable at once.
    const QStringList heading = {"NAME", "READS", "FAILURES", "LAST CODE", "WORST AGE"};
    const auto cells = [&](int i) -> QStringList {
        if (i < 0)
            return heading;
        const VarStatistics &v = vars_.at(i);
        const QString code = v.lastCode < 0 ? QString("-")
            : isSuccessCode(v.lastCode)     ? QString::number(v.lastCode)
                                            : QString("%1 %2").arg(v.lastCode).arg(resultCodeText(v.lastCode));
        return {defs_.at(i).name, QString::number(v.reads), QString::number(v.failures), code,
                ageText(v.worstAgeMs(nowMs))};
    };
    int widths[5] = {0, 0, 0, 0, 0};
    for (int i = -1; i < varCount(); ++i) {
        const QStringList row = cells(i);
        for (int c = 0; c < 5; ++c)
            widths[c] = qMax(widths[c], row.at(c).size());
    }
    for (int i = -1; i < varCount(); ++i) {
        const QStringList row = cells(i);
        sink("  " + row.at(0).leftJustified(widths[0]) + "  " + row.at(1).rightJustified(widths[1]) + "  "
             + row.at(2).rightJustified(widths[2]) + "  " + row.at(3).leftJustified(widths[3]) + "  "
             + row.at(4).rightJustified(widths[4]));
    }
}
