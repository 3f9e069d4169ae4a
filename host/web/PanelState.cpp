/*
 * Holds the run's state for the web panel under one mutex: the latest row and point history of
 * each variable, per-second health counts, reply times, recent events and queued requests. The run
 * feeds it through started, exchange, value, lineState and event, while rows, history,
 * eventsAfter, health and link return copies. Requests go the other way: submit checks and queues
 * them, takeRequests hands them over, and linkTicket ties a ticket to the id that later events
 * carry. Histories are bounded, so old entries are overwritten or dropped. Call started first,
 * since it sets the clock offset that health and link rely on.
 */
#include "PanelState.h"

#include "FloatWrite.h"
#include "PollStatistics.h"
#include "WriteTarget.h"

#include <algorithm>

namespace {

// Once more links than this are held the oldest goes, and a later event with its id is stored
// without a ticket.
const int ticketMemory = 64;

} // namespace

// records_ runs parallel to vars_, so one index serves both.
PanelState::PanelState(const QList<PanelVarDef> &vars) : vars_(vars), records_(vars.size()), seconds_(healthSeconds)
{
    for (int i = 0; i < records_.size(); ++i)
        records_[i].row.index = i;
    clock_.start();
}

// Reads vars_ without the lock, as submit calls it before locking. With duplicate names the first
// one wins.
int PanelState::indexOf(const QString &name) const
{
    for (int i = 0; i < vars_.size(); ++i) {
        if (vars_.at(i).name == name)
            return i;
    }
    return -1;
}

void PanelState::started(qint64 tMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines the local clock up with the run's time: at tMs 200 with 5000 ms elapsed the offset is
    // -4800, so nowMs() gives 200 here and counts on.
    clockOffsetMs_ = tMs - clock_.elapsed();
    link_.lineOpen = true; // the run starts once the port is open
}

qint64 PanelState::nowMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_.elapsed() + clockOffsetMs_;
}

// The caller must hold mutex_.
void PanelState::addPoint(VarRecord &v, qint64 tMs, double value)
{
    v.lastPointMs = tMs;
    v.hasPoint = true;
    if (v.ring.size() < historyCapacity) {
        if (v.ring.isEmpty())
            v.ring.reserve(historyCapacity);
        v.ring.append(PanelPoint{tMs, value});
        // Wraps to 0 on the append that fills the ring, which is where the oldest point lies and
        // the next overwrite must land.
        v.ringNext = v.ring.size() % historyCapacity;
    } else {
        v.ring[v.ringNext] = PanelPoint{tMs, value};
        v.ringNext = (v.ringNext + 1) % historyCapacity;
    }
}

PanelSecond &PanelState::secondAt(qint64 tMs)
{
    // Nearly every exchange falls in the second of the one before: no
    // 64-bit divisions then.
    if (thisSecond_ >= 0 && tMs >= thisSecondMs_ && tMs - thisSecondMs_ < 1000)
        return seconds_[thisSecond_];
    // For example, tMs 61234 gives second 61 starting at 61000; 61999 then takes the shortcut
    // above and 62000 comes through here.
    const qint64 second = tMs / 1000;
    thisSecond_ = static_cast<int>(second % healthSeconds);
    thisSecondMs_ = second * 1000;
    PanelSecond &s = seconds_[thisSecond_];
    // Seconds that lie healthSeconds apart share a slot, so one still tagged with an older second
    // is cleared before it is counted in.
    if (s.second != second)
        s = PanelSecond{second, 0, 0, 0};
    return s;
}

void PanelState::exchange(qint64 tMs, ExchangeOutcome outcome, int code, qint64 replyUs, const QVector<int> &varIndexes,
                          bool read, const QVector<VarHealth> &health)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++link_.exchanges;
    PanelSecond &s = secondAt(tMs);
    switch (outcome) {
    case OutcomeRetrying:
        ++link_.retries;
        ++s.retries;
        break;
    case OutcomeFailed:
        ++link_.failures;
        ++s.failed;
        break;
    default:
        ++link_.successes;
        ++s.good;
        break;
    }
    if (replyUs >= 0) {
        // Capped at 2^30 microseconds, about 18 minutes, so that the narrowing to int cannot
        // overflow.
        const int rtt = static_cast<int>(std::min<qint64>(replyUs, 1 << 30));
        if (rtts_.size() < rttCapacity)
            rtts_.append(rtt);
        else
            rtts_[rttNext_] = rtt;
        rttNext_ = (rttNext_ + 1) % rttCapacity;
    }

    for (int k = 0; k < varIndexes.size(); ++k) {
        const int i = varIndexes.at(k);
        if (i < 0 || i >= records_.size())
            continue;
        VarRecord &v = records_[i];
        // health runs parallel to varIndexes; a variable it doesn't reach takes the code of the
        // whole exchange.
        const VarHealth *h = k < health.size() ? &health.at(k) : nullptr;
        v.row.code = h ? h->code : code;
        v.row.cutShort = false;
        v.changed = true;
        if (!read)
            continue;
        // Each good frame has put its part of the values into the cache.
        // The value's list is looked at only when a point is due.
        if (v.pendingMs >= 0 && v.row.haveValue && pointDue(v, v.pendingMs) && !v.row.values.isEmpty()
            && v.row.read.value(0, true))
            addPoint(v, v.pendingMs, v.row.values.first());
        // The pending time is used up even if no point was added, so a reading gives at most one
        // point. A retry therefore leaves nothing pending, and counts as neither a read nor a
        // failure.
        v.pendingMs = -1;
        if (outcome == OutcomeDone || outcome == OutcomePartial) {
            ++v.row.reads;
            v.row.lastGoodMs = h ? h->lastGoodMs : tMs;
            // Held until value() brings a point for this reading or, if it isn't called, until the
            // next read exchange adds one from the cached value with this time.
            v.pendingMs = tMs;
        } else if (outcome == OutcomeFailed) {
            ++v.row.failures;
        }
    }
}

void PanelState::value(int varIndex, qint64 tMs, const QList<double> &values, const QList<bool> &read)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (varIndex < 0 || varIndex >= records_.size())
        return;
    VarRecord &v = records_[varIndex];
    v.row.values = values;
    // An empty list stands for "all were read", which is why lookups in it default to true.
    v.row.read = read.contains(false) ? read : QList<bool>();
    v.row.haveValue = true;
    // Of several values only some may be new: the exchanges tell their age.
    if (values.size() <= 1)
        v.row.lastGoodMs = tMs;
    v.changed = true;
    // Cancels the point that exchange() left pending, or the same reading would enter the history
    // twice.
    v.pendingMs = -1;
    if (!values.isEmpty() && v.row.read.value(0, true))
        addPoint(v, tMs, values.first());
}

void PanelState::lineState(bool up)
{
    std::lock_guard<std::mutex> lock(mutex_);
    link_.lineUp = up;
    for (VarRecord &v : records_) {
        // Only a row whose last code was 0 is marked; one with an error keeps showing that error.
        const bool cut = !up && v.row.code == 0;
        if (cut != v.row.cutShort) {
            v.row.cutShort = cut;
            v.changed = true;
        }
    }
}

void PanelState::event(const QJsonObject &event)
{
    QJsonObject e = event;
    std::lock_guard<std::mutex> lock(mutex_);
    if (e.contains("id")) {
        const int id = e.value("id").toInt();
        // There is no early exit, so if an id was linked twice the newest ticket wins.
        for (const auto &t : tickets_) {
            if (t.first == id)
                e["ticket"] = t.second;
        }
    }
    e["seq"] = static_cast<double>(++eventSeq_);
    events_.append(e);
    while (events_.size() > eventCapacity)
        events_.removeFirst();
}

QList<PanelRequest> PanelState::takeRequests()
{
    QList<PanelRequest> out;
    // Looks without the lock, so an idle poll never waits for a reader; a request that just misses
    // this look is taken by the next call.
    if (requestsWaiting_.load(std::memory_order_acquire) == 0)
        return out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(requests_);
    requestsWaiting_.store(0, std::memory_order_release);
    return out;
}

void PanelState::linkTicket(int ticket, int ownerId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tickets_.append(qMakePair(ownerId, ticket));
    while (tickets_.size() > ticketMemory)
        tickets_.removeFirst();
}

QList<PanelRequest> PanelState::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the same lock that empties the queue, so submit() cannot slip in a request that no
    // one would take.
    closed_ = true;
    QList<PanelRequest> out;
    out.swap(requests_);
    requestsWaiting_.store(0, std::memory_order_release);
    return out;
}

bool PanelState::submit(bool write, const QString &name, const QString &valueText, bool writesOn, int *ticket,
                        QString *error)
{
    if (write && !writesOn) {
        *error = "writes from the web panel are off (start with --http-writes)";
        return false;
    }
    const int index = indexOf(name);
    if (index < 0) {
        *error = QString("no variable \"%1\"").arg(name);
        return false;
    }
    const PanelVarDef &def = vars_.at(index);
    PanelRequest r;
    r.write = write;
    r.varIndex = index;
    if (write) {
        const QString target = writeTargetProblem(def.name, def.dataType, def.regAddr, def.count);
        if (!target.isEmpty()) {
            *error = target;
            return false;
        }
        r.valueText = valueText.trimmed();
        r.encoded = encodeEngineering(def.view, r.valueText);
        if (!r.encoded.ok) {
            *error = QString("%1: %2").arg(def.name, r.encoded.error);
            return false;
        }
        // As --write without --force: a float the device would hold as another value is refused.
        const QString problem = floatWriteProblem(def.view, r.encoded);
        if (!problem.isEmpty()) {
            *error = QString("%1=%2: %3").arg(def.name, r.valueText, problem);
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        *error = "the run has ended";
        return false;
    }
    if (requests_.size() >= requestCapacity) {
        *error = "too many requests waiting; try again";
        return false;
    }
    // Numbered only after every check has passed, so refused requests use up no ticket.
    r.ticket = nextTicket_++;
    requests_.append(r);
    requestsWaiting_.store(requests_.size(), std::memory_order_release);
    *ticket = r.ticket;
    return true;
}

QList<PanelRow> PanelState::rows(bool changedOnly)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<PanelRow> out;
    for (VarRecord &v : records_) {
        if (changedOnly && !v.changed)
            continue;
        // Only a changed-only call clears the flag. There is one flag per row, so two such callers
        // would each miss what the other took.
        if (changedOnly)
            v.changed = false;
        out.append(v.row);
    }
    return out;
}

QList<PanelPoint> PanelState::history(int varIndex) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<PanelPoint> out;
    if (varIndex < 0 || varIndex >= records_.size())
        return out;
    const VarRecord &v = records_.at(varIndex);
    const int n = v.ring.size();
    // A full ring starts at its oldest point: with capacity 4 and ringNext 1 the order is 1, 2, 3,
    // 0.
    const int first = n < historyCapacity ? 0 : v.ringNext;
    for (int k = 0; k < n; ++k)
        out.append(v.ring.at((first + k) % n));
    return out;
}

QList<QJsonObject> PanelState::eventsAfter(qint64 seq, int limit) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<QJsonObject> out;
    for (const QJsonObject &e : events_) {
        if (static_cast<qint64>(e.value("seq").toDouble()) > seq)
            out.append(e);
    }
    // Over the limit the oldest go, so the caller gets the newest events and may see a gap in seq.
    while (out.size() > limit)
        out.removeFirst();
    return out;
}

QList<PanelSecond> PanelState::health(int seconds) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Worked out here because nowMs() would lock mutex_ a second time.
    const qint64 now = (clock_.elapsed() + clockOffsetMs_) / 1000;
    QList<PanelSecond> out;
    // Oldest first and ending with the second still running: at now 100, asking for 5 gives 96 to
    // 100.
    for (qint64 s = std::max<qint64>(0, now - std::min(seconds, healthSeconds) + 1); s <= now; ++s) {
        const PanelSecond &b = seconds_.at(static_cast<int>(s % healthSeconds));
        out.append(b.second == s ? b : PanelSecond{s, 0, 0, 0});
    }
    return out;
}

PanelLink PanelState::link() const
{
    QVector<int> rtts;
    PanelLink l;
    qint64 recent = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        l = link_;
        rtts = rtts_;
        // The last three whole seconds.
        const qint64 now = (clock_.elapsed() + clockOffsetMs_) / 1000;
        // Counts idle seconds too but none before 0, so at now 2 the rate is averaged over two
        // seconds.
        int seen = 0;
        for (qint64 s = now - 3; s < now; ++s) {
            if (s < 0)
                continue;
            const PanelSecond &b = seconds_.at(static_cast<int>(s % healthSeconds));
            if (b.second == s)
                recent += b.good + b.retries + b.failed;
            ++seen;
        }
        l.ratePerSec = seen > 0 ? double(recent) / seen : 0;
    }
    // Sorted on a copy after the lock is released, so exchange() isn't held up.
    if (!rtts.isEmpty()) {
        std::sort(rtts.begin(), rtts.end());
        // The nearest rank, as the run's statistics take it: with half the
        // replies late the median is still the faster half's.
        const auto at = [&rtts](double fraction) {
            // Ranks count from 1, hence the minus 1; the division turns microseconds into
            // milliseconds.
            return rtts.at(static_cast<int>(nearestRank(fraction, rtts.size()) - 1)) / 1000.0;
        };
        l.rttMedianMs = at(0.5);
        l.rttP99Ms = at(0.99);
    }
    return l;
}
