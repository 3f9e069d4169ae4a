#include "PollSession.h"

#include "ExchangeEvents.h"
#include "HostCallbacks.h"
#include "Output.h"
#include "PollLine.h"
#include "ReadCoverage.h"
#include "ReplyEcho.h"
#include "SimProcess.h"
#include "ValueCodec.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// With --duration, time left to unfinished writes and one-shot reads.
const qint64 GraceMs = 2000;
const int IdleSleepMs = 10;
// How often a quiet simulator child is asked for its output and whether it
// has ended: each question is a system call (and, for a child still running,
// an error text QProcess makes), a fifth of an exchange's cost if asked at
// every exchange. A child that prints is asked at every exchange, so that its
// pipe never fills and stops it mid-reply.
const int SimCheckMs = 5;
// After a failed exchange the line must be silent for a reply timeout before
// the next frame; a line that never falls silent gets this many timeouts.
const int RecoveryTimeouts = 3;
// --reopen: first wait, and the longest.
const int ReopenFirstMs = 1000;
const int ReopenLongestMs = 30000;

} // namespace

PollSession::PollSession(const DriverApi &api, const PollOptions &options, const PollVarList &vars, bool multiStation)
    : api_(api)
    , options_(options)
    , multiStation_(multiStation)
{
    std::memset(static_cast<void *>(&comInfo_), 0, sizeof comInfo_);
    // The file's list itself, shared: the states point into it.
    defs_ = vars;
    vars_.reserve(defs_.size());
    int values = 0;
    int bytes = 0;
    for (const PollVar &v : qAsConst(defs_)) {
        VarState s;
        s.def = &v;
        s.stationNo = multiStation ? v.stationNo : options.stationNo;
        s.firstValue = values;
        s.firstByte = bytes;
        values += valueCount(v);
        bytes += byteLength(v.dataType, v.count);
        vars_.push_back(s);
    }
    readFlags_.assign(values, 0);
    outcomes_.assign(values, ValueOutcome());
    shownFlags_.assign(values, 0);
    fetchedFlags_.assign(values, 0);
    bytes_.assign(bytes, 0);
    coverage_ = CoverageIndex(defs_, stations());
    if (options.intervalMs > 0)
        intervalMs_ = options.intervalMs;
}

void PollSession::setRefresh(int intervalMs, bool atStart)
{
    intervalMs_ = intervalMs;
    tickAtStart_ = atStart;
}

QList<int> PollSession::stations() const
{
    QList<int> list;
    list.reserve(static_cast<int>(vars_.size()));
    for (const VarState &v : vars_)
        list.append(v.stationNo);
    return list;
}

bool PollSession::prepareRequests(QString *error)
{
    requests_.setForceFloats(options_.force);
    if (!requests_.prepare(options_.writes, options_.onces, defs_, stations(), error, options_.format))
        return false;
    stats_.writesRequested = requests_.writeCount();
    stats_.onceRequested = requests_.onceCount();
    return true;
}

void PollSession::setUpDriver()
{
    comInfo_.blockLen = options_.blockLen;
    comInfo_.stationNo = options_.stationNo;
    comInfo_.retryLimit = options_.retryLimit;
    comInfo_.multiStation = multiStation_ ? 1 : 0;
    comInfo_.variant = options_.variant;
    comInfo_.linkId = options_.linkId;
    comInfo_.writeMode = 2;
    comInfo_.notifyArg = 1;
    api_.SetComInfo(&comInfo_);
    api_.RegistCallBackFuncIntf(hostFinishNotify, hostChangeNotify);

    // One definition per value: a read fetches one value whatever the count.
    // The driver copies them; they live only as long as the start's record.
    RunStart start;
    start.settings = comInfo_;
    start.definitions.reserve(static_cast<int>(vars_.size()));
    for (const VarState &v : vars_) {
        const QList<ReadUnit> units = readUnits(*v.def);
        for (int i = 0; i < units.size(); ++i) {
            VarDefInfo d = VarDefInfo();
            d.dataType = static_cast<unsigned char>(v.def->dataType);
            d.stationNo = static_cast<unsigned char>(v.def->stationNo);
            d.addrText = units.at(i).addrText;
            d.hostText = units.size() > 1 ? QString("%1[%2]").arg(v.def->name).arg(i) : v.def->name;
            d.count = units.at(i).count;
            start.definitions.append(d);
        }
    }
    QList<VarDefInfo *> list;
    list.reserve(start.definitions.size());
    for (int i = 0; i < start.definitions.size(); ++i)
        list.append(&start.definitions[i]);
    start.cyclicEntries = api_.ReCreatReadVarList(&list);
    start.tMs = now();
    start.stats = &stats_;
    start.wallStartMs = wallStartMs_;
    start.port = portText_;
    start.variant = options_.variant;
    start.stationNo = options_.stationNo;
    start.multiStation = multiStation_;
    start.retries = options_.retryLimit;
    start.blockLen = options_.blockLen;
    start.timeoutMs = options_.timeoutMs;
    start.variables.reserve(static_cast<int>(vars_.size()));
    for (const VarState &v : vars_)
        start.variables.append(v.def->name);
    notify([&](PollObserver *o) { o->runStarted(start); });
    pacer_.start(now(), start.cyclicEntries, options_.rateMs);
}

int PollSession::run(PollLine *line, SimProcess *sim, const QString &portText, volatile std::sig_atomic_t *stop)
{
    portText_ = portText;
    valueUpdates_ = false;
    names_ = false;
    writers_.clear();
    for (PollObserver *o : qAsConst(observers_)) {
        valueUpdates_ = valueUpdates_ || o->wantsValueUpdates();
        names_ = names_ || o->readsNames();
        if (o->takesWrites())
            writers_.append(o);
    }
    lineStamps_ = line->stampsExchanges();
    clock_.start();
    wallStartMs_ = QDateTime::currentMSecsSinceEpoch();
    setUpDriver();
    if (options_.writeEverySec > 0)
        nextRepeatMs_ = static_cast<qint64>((options_.writeAtSec + options_.writeEverySec) * 1000);
    // In milliseconds once: the loop compares them on every exchange.
    durationMs_ = static_cast<qint64>(options_.durationSec * 1000);
    writeAtMs_ = static_cast<qint64>(options_.writeAtSec * 1000);
    onceAtMs_ = static_cast<qint64>(options_.onceAtSec * 1000);
    nextTickMs_ = tickAtStart_ ? 0 : intervalMs_;

    const qint64 durationMs = static_cast<qint64>(options_.durationSec * 1000);
    QString reason;
    for (;;) {
        // One reading of the clock serves the checks of this time round.
        qint64 t = now();
        // A lost line is asked about at once: its reason is the child's end
        // if the child has gone.
        const bool simDue = sim && (options_.trace || t >= nextSimCheckMs_ || line->lost());
        if (simDue)
            nextSimCheckMs_ = t + SimCheckMs;
        reason = stopReason(durationMs, t, stop, line, simDue ? sim : nullptr);
        if (!reason.isEmpty())
            break;
        if (line->lost()) {
            // The refreshes go on while the port is away, so the table shows
            // the loss and every age keeps growing instead of standing still.
            if (t >= nextTickMs_)
                tick();
            takeRuntimeRequests("not sent: the serial port is away (" + line->lostReason() + ")");
            tryReopen(line);
            continue;
        }
        if (heldBack_.isEmpty())
            queueDueRequests(t);
        // A pass that overruns is shown meanwhile, every period (or interval,
        // if longer): a slow or silent line shows from the start.
        if (tickPerPass_ ? pacer_.overrunning(t) && t - tickedMs_ >= qMax(options_.rateMs, intervalMs_)
                         : t >= nextTickMs_) {
            tick();
            t = now(); // a refresh of many variables takes its time
        }
        if (simDue) {
            const QByteArray out = sim->takeOutput();
            if (!out.isEmpty())
                nextSimCheckMs_ = t;
            if (options_.trace && !out.isEmpty())
                std::fwrite(out.constData(), 1, out.size(), stderr);
        }
        // With --rate, the next pass waits for its time.
        const qint64 wait = pacer_.waitMs(t);
        if (wait > 0) {
            QThread::msleep(static_cast<unsigned long>(qMin<qint64>(wait, IdleSleepMs)));
            continue;
        }
        pollOnce(line);
    }

    reportUnfinished();
    // A refresh after every pass has shown the last one already.
    if (!tickPerPass_ || stats_.exchanges != exchangesAtTick_)
        tick();
    const qint64 end = now();
    int exitCode = runVerdict(stats_, end, static_cast<qint64>(options_.linkWindowSec * 1000), options_.maxLossPercent);
    if (lineDown_) {
        exitCode = ExitLinkFailed;
        if (!reason.startsWith("serial port lost"))
            reason += "; serial port lost: " + line->lostReason();
    } else if (exitCode == ExitLinkFailed && stats_.successes > 0 && lossPercent(stats_) > options_.maxLossPercent)
        reason += QString("; link quality: %1% of the exchanges were given up (--max-loss %2)")
                      .arg(percentText(lossPercent(stats_), options_.maxLossPercent))
                      .arg(options_.maxLossPercent);
    // What the run was asked to keep and could not (a CSV log) fails it.
    if (stoppedBy_ && stoppedBy_->stopExitCode() != ExitOk)
        exitCode = stoppedBy_->stopExitCode();
    QJsonObject summary = summaryJson(stats_, end, exitCode);
    // Judged by --max-loss: with the decimals that put it on its side.
    summary["loss_percent"] = percentText(lossPercent(stats_), options_.maxLossPercent).toDouble();
    summary["t_ms"] = end;
    summary["reason"] = reason;
    bool summaryRead = false;
    for (const PollObserver *o : observers_)
        summaryRead = summaryRead || o->readsSummary();
    SummaryText text;
    notify([&](PollObserver *o) { o->summarize(end, summaryRead ? &summary : nullptr, &text); });
    text.append(summaryText(stats_, end, exitCode) + " [" + reason + "]");
    notify([&](PollObserver *o) { o->runEnded(summary, text); });
    return exitCode;
}

QString PollSession::stopReason(qint64 durationMs, qint64 tMs, volatile std::sig_atomic_t *stop, PollLine *line,
                                SimProcess *sim)
{
    if (*stop)
        return "stopped by signal";
    QString reason;
    for (PollObserver *o : qAsConst(observers_)) {
        if (o->wantsStop(&reason)) {
            stoppedBy_ = o;
            return reason;
        }
    }
    // A simulator that has gone cannot come back, --reopen or not.
    if (sim && sim->exited()) {
        const QString why = sim->exitText();
        if (!lineDown_) {
            ++stats_.lineLosses;
            notify([&](PollObserver *o) { o->lineLost(now(), why); });
        }
        lineDown_ = true;
        return "serial port lost: " + why;
    }
    const bool lost = line->lost();
    if (lost && !lineDown_) {
        lineDown_ = true;
        ++stats_.lineLosses;
        const QString why = line->lostReason();
        notify([&](PollObserver *o) { o->lineLost(now(), why); });
        nextReopenMs_ = now() + reopenDelayMs_;
        // Without --reopen the run ends, and they are reported unfinished.
        if (options_.reopen)
            holdBackQueuedWrites(why);
    }
    if (lost && !options_.reopen)
        return "serial port lost: " + line->lostReason();
    if (options_.exchangeCount > 0 && stats_.exchanges >= options_.exchangeCount)
        return "exchange count reached";
    if (scansDoneMs_ >= 0 && (!requests_.anyQueued() || tMs >= scansDoneMs_ + GraceMs))
        return "scans complete";
    if (durationMs > 0 && tMs >= durationMs && (!requests_.anyQueued() || tMs >= durationMs + GraceMs))
        return "duration reached";
    return QString();
}

void PollSession::tryReopen(PollLine *line)
{
    // Sleep in short steps so that a signal or the end of --duration is seen.
    if (now() < nextReopenMs_) {
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(50, nextReopenMs_ - now())));
        return;
    }
    QString error;
    if (!line->reopen(&error)) {
        reopenDelayMs_ = qMin(reopenDelayMs_ * 2, ReopenLongestMs);
        nextReopenMs_ = now() + reopenDelayMs_;
        const qint64 retryInMs = reopenDelayMs_;
        notify([&](PollObserver *o) { o->reopenFailed(now(), error, retryInMs); });
        return;
    }
    lineDown_ = false;
    reopenDelayMs_ = ReopenFirstMs;
    recoverPending_ = true;
    notify([&](PollObserver *o) { o->lineBack(now()); });
}

void PollSession::holdBackQueuedWrites(const QString &why)
{
    for (int i = 0; i < requests_.requests().size(); ++i) {
        const HostRequest &r = requests_.at(i);
        if (r.kind != HostRequest::Write || r.state != HostRequest::Queued)
            continue;
        HeldWrite held;
        held.ownerId = r.ownerId;
        held.stationNo = r.stationNo;
        held.blocksLeft = r.blocksLeft;
        heldBack_.append(held);
        RequestFinish done;
        if (requests_.finish(i, false, -1,
                             "the serial port went away before it was acknowledged (" + why
                                 + "); it is not sent when the port is back",
                             &done))
            finished(done);
    }
    endedSinceHeld_ = 0;
}

bool PollSession::isHeldBack(const ServedVar &var) const
{
    if (var.ownerKind != RequestTracker::WriteOwnerKind)
        return false;
    for (const HeldWrite &h : heldBack_) {
        if (h.ownerId == var.ownerId)
            return true;
    }
    return false;
}

void PollSession::settleHeldBack(const ExchangeReport &report)
{
    const ServedVar &served = report.served;
    if (report.outcome == OutcomeFailed) {
        if (!multiStation_) {
            heldBack_.clear();
            return;
        }
        for (int i = heldBack_.size() - 1; i >= 0; --i) {
            if (heldBack_.at(i).stationNo == served.stationNo)
                heldBack_.remove(i);
        }
    } else if (report.outcome == OutcomeDone && served.listKind == 1 && report.sent.heldBack) {
        // A write to which no reply is expected passes without one.
        for (int i = 0; i < heldBack_.size(); ++i) {
            if (heldBack_.at(i).ownerId == served.ownerId && --heldBack_[i].blocksLeft <= 0) {
                heldBack_.remove(i);
                break;
            }
        }
    }
    if (report.outcome != OutcomeDone && report.outcome != OutcomeFailed)
        return;
    // Nothing new is queued meanwhile, and the driver gives a write its turn
    // again after at most a cyclic read and five one-shot reads: if no held
    // frame has come in twice that, none is left.
    if (report.sent.heldBack)
        endedSinceHeld_ = 0;
    else if (++endedSinceHeld_ > 12)
        heldBack_.clear();
}

void PollSession::discardBytes(const QByteArray &bytes, const char *why, ExchangeReport *report)
{
    const QString reason = QString::fromLatin1(why);
    StaleBytes stale;
    stale.tMs = now();
    stale.bytes = bytes;
    stale.reason = reason;
    stats_.staleBytes += bytes.size();
    report->staleBytes += bytes.size();
    report->staleReason = report->staleReason.isEmpty() ? reason : report->staleReason + "; " + reason;
    notify([&](PollObserver *o) { o->staleDiscarded(stale); });
}

void PollSession::tick()
{
    PollSnapshot snapshot;
    snapshot.tMs = now();
    snapshot.heading = heading();
    const qint64 t = now();
    snapshot.rowCount = static_cast<int>(vars_.size());
    snapshot.row = [this, t](int index) { return row(index, t); };
    snapshot.stats = &stats_;
    exchangesAtTick_ = stats_.exchanges;
    tickedMs_ = snapshot.tMs;
    notify([&](PollObserver *o) { o->tick(snapshot); });
    nextTickMs_ += intervalMs_;
    // A refresh off the schedule (after a pass) must not push it further
    // out: the next is never more than an interval away.
    if (nextTickMs_ <= now() || nextTickMs_ > now() + intervalMs_)
        nextTickMs_ = now() + intervalMs_;
}

void PollSession::takeRuntimeRequests(const QString &refusal)
{
    for (PollObserver *o : qAsConst(writers_)) {
        // Held const: a loop over the list itself would make an empty one
        // allocate on every exchange.
        const QList<RuntimeWrite> writes = o->takeWrites();
        for (const RuntimeWrite &w : writes) {
            const int station = vars_.at(w.varIndex).stationNo;
            const int index = w.once ? requests_.addRuntimeOnce(w.varIndex, station)
                                     : requests_.addRuntimeWrite(w.varIndex, station, w.valueText, w.encoded);
            o->writeTaken(w.tag, requests_.at(index).ownerId);
            if (!refusal.isEmpty()) {
                RequestFinish done;
                if (requests_.finish(index, false, -1, refusal, &done))
                    finished(done);
            } else if (w.once) {
                queueOnce(index);
            } else {
                queueWrite(index);
            }
        }
    }
}

void PollSession::queueDueRequests(qint64 tMs)
{
    takeRuntimeRequests(QString());
    // Repeats stop when the run is about to end: what is left gets its grace.
    const bool ending = (options_.durationSec > 0 && tMs >= durationMs_) || scansDoneMs_ >= 0;
    if (nextRepeatMs_ >= 0 && tMs >= nextRepeatMs_ && !ending) {
        stats_.writesRequested += requests_.repeatWrites();
        nextRepeatMs_ += static_cast<qint64>(options_.writeEverySec * 1000);
        if (nextRepeatMs_ <= tMs)
            nextRepeatMs_ = tMs + static_cast<qint64>(options_.writeEverySec * 1000);
    }
    const QList<int> due = requests_.due(tMs, writeAtMs_, onceAtMs_);
    for (int index : due) {
        if (requests_.at(index).kind == HostRequest::Write)
            queueWrite(index);
        else
            queueOnce(index);
    }
}

RequestEvent PollSession::requestEvent(int index) const
{
    const HostRequest &r = requests_.at(index);
    const VarState &v = vars_.at(r.varIndex);
    RequestEvent e;
    e.tMs = now();
    e.write = r.kind == HostRequest::Write;
    e.id = r.ownerId;
    e.var = v.def->name;
    e.dataType = v.def->dataType;
    e.view = view(v);
    e.valueText = r.valueText;
    e.bytes = r.encoded.bytes;
    e.ok = r.state == HostRequest::Ok;
    e.unanswered = r.unanswered;
    e.code = r.code;
    return e;
}

void PollSession::queueWrite(int index)
{
    const HostRequest &r = requests_.at(index);
    const VarState &v = vars_.at(r.varIndex);
    // A variant A frame carries one whole 32-bit value: cut into blocks of
    // one register, neither half could be sent, and the write would stay
    // open for ever with nothing on the line to say so. A variant B float
    // is one value in its two registers too: either half of its bits alone
    // is acknowledged and cannot be taken, and the device keeps nothing.
    const bool floatB = options_.variant != 0 && v.def->dataType == 5;
    if ((options_.variant == 0 || floatB) && options_.blockLen < unitsPerValue(v.def->dataType)) {
        RequestFinish done;
        if (requests_.finish(index, false, -1,
                             floatB ? QString("a float cannot be written in blocks of %1 register (--block): its two "
                                              "registers are one value")
                                          .arg(options_.blockLen)
                                    : QString("a 32-bit value cannot be written in blocks of %1 register (--block) "
                                              "in variant A")
                                          .arg(options_.blockLen),
                             &done))
            finished(done);
        return;
    }
    QString hostText = v.def->name;
    QString addrText = v.def->addrText;
    QByteArray bytes = r.encoded.bytes;
    const int size = api_.SetRegisterData(&hostText, v.def->dataType, &addrText, v.stationNo, &bytes, r.encoded.count,
                                          RequestTracker::WriteOwnerKind, r.ownerId);
    requests_.markQueued(index, (r.encoded.count + options_.blockLen - 1) / options_.blockLen);
    handleCallbacks();

    RequestEvent e = requestEvent(index);
    e.listSize = size;
    notify([&](PollObserver *o) { o->requestQueued(e); });
    if (size <= 0) {
        RequestFinish done;
        if (requests_.finish(index, false, -1, "refused by the driver", &done))
            finished(done);
        return;
    }
    // A write waiting behind the head to the same place is overwritten in
    // the driver's list: it is never sent, and no callback will say so.
    finished(requests_.replacedBy(index, [this](const HostRequest &a, const HostRequest &b) {
        const PollVar &x = *vars_.at(a.varIndex).def;
        const PollVar &y = *vars_.at(b.varIndex).def;
        return a.stationNo == b.stationNo && x.dataType == y.dataType && x.regAddr == y.regAddr
            && a.encoded.count == b.encoded.count;
    }));
}

void PollSession::queueOnce(int index)
{
    const HostRequest &r = requests_.at(index);
    const VarState &v = vars_.at(r.varIndex);
    VarInfo var = VarInfo();
    var.ownerKind = RequestTracker::OnceOwnerKind;
    var.ownerId = r.ownerId;
    var.variant = comInfo_.variant;
    var.linkId = comInfo_.linkId;
    var.hostText = v.def->name;
    var.addrText = v.def->addrText;
    var.dataType = v.def->dataType;
    var.regAddr = v.def->regAddr;
    var.stationNo = v.stationNo;
    var.count = v.def->count;
    const int size = api_.AddListOnceReadVar(&var, 0);
    requests_.markQueued(index, 1);

    RequestEvent e = requestEvent(index);
    e.listSize = size;
    notify([&](PollObserver *o) { o->requestQueued(e); });
    if (size <= 0) {
        RequestFinish done;
        if (requests_.finish(index, false, -1, "refused by the driver", &done))
            finished(done);
    }
}

void PollSession::finished(const RequestFinish &done)
{
    const HostRequest &r = requests_.at(done.index);
    const VarState &v = vars_.at(r.varIndex);
    if (r.runtime)
        ; // reported to whoever sent it, not part of the run's verdict
    else if (r.kind == HostRequest::Write) {
        ++(done.ok ? stats_.writesOk : stats_.writesFailed);
        if (done.ok && r.unanswered)
            ++stats_.writesUnanswered;
    } else
        ++(done.ok ? stats_.onceOk : stats_.onceFailed);
    RequestEvent e = requestEvent(done.index);
    e.reason = done.reason;
    if (done.ok && r.kind == HostRequest::Once)
        e.values = lastValues(v);
    notify([&](PollObserver *o) { o->requestFinished(e); });
}

void PollSession::finished(const QList<RequestFinish> &done)
{
    for (const RequestFinish &f : done)
        finished(f);
}

void PollSession::matchingVars(const ServedVar &served, int frameIndex)
{
    covered_.clear();
    matched_.clear();
    if (served.listKind == 1) {
        const QList<int> written = requests_.writeVars(served.ownerKind, served.ownerId);
        for (int i : written)
            matched_.append(i);
        return;
    }
    coverage_.covered(options_.variant, served.stationNo, served.dataType, served.regAddr, frameIndex, &covered_);
    const QVector<CoveredValue> &covered = covered_;
    for (const CoveredValue &c : covered) {
        if (!matched_.contains(c.var))
            matched_.append(c.var);
    }
}

ValueView PollSession::view(const VarState &v) const
{
    return v.def->view(options_.format);
}

QList<bool> PollSession::flags(const std::vector<char> &all, const VarState &v) const
{
    QList<bool> out;
    const int n = valueCount(*v.def);
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(all[v.firstValue + i] != 0);
    return out;
}

QList<double> PollSession::lastValues(const VarState &v) const
{
    if (!v.haveValue)
        return QList<double>();
    return decodeValues(v.def->dataType, QByteArray::fromRawData(&bytes_[v.firstByte], v.byteCount), v.def->count);
}

void PollSession::refreshValue(int varIndex, int listKind)
{
    VarState &v = vars_[varIndex];
    const int n = valuesOf(varIndex);
    char *read = &readFlags_[v.firstValue];
    if (std::find(read, read + n, 1) == read + n)
        return; // nothing of it was ever fetched
    // Kept from call to call and handed over empty: the driver appends the
    // value to it, and one that has not changed costs no allocation.
    const int length = bytesOf(varIndex);
    QByteArray &out = valueBuffer_;
    if (out.isDetached())
        out.truncate(0);
    else
        out = QByteArray(); // the last value lives on in its variable
    if (out.capacity() < length)
        out.reserve(length);
    QString addrText = v.def->addrText;
    if (api_.GetRegisterData(0, v.def->dataType, &addrText, v.stationNo, &out, v.def->count) != 1)
        return;
    if (out.size() > length)
        out.truncate(length);
    char *shown = &shownFlags_[v.firstValue];
    char *last = &bytes_[v.firstByte];
    // Only the values this exchange fetched are taken from the cache: the
    // driver puts a write's value there as it queues or sends it, and the
    // device may never take it (the write given up, or dropped after a
    // failure), so another value of the variable there need not be the
    // device's.
    if (v.haveValue && out.size() == v.byteCount && out.size() == length) {
        const char *fetched = &fetchedFlags_[v.firstValue];
        const int size = length / n;
        for (int k = 0; k < n; ++k) {
            if (!fetched[k])
                std::memcpy(out.data() + k * size, last + k * size, size_t(size));
        }
    }
    if (v.haveValue && out.size() == v.byteCount && std::memcmp(out.constData(), last, out.size()) == 0
        && std::memcmp(read, shown, n) == 0)
        return;
    const auto keep = [&] {
        std::memcpy(last, out.constData(), out.size());
        v.byteCount = quint16(out.size());
        std::memcpy(shown, read, n);
        v.haveValue = true;
    };
    if (!valueUpdates_) {
        keep();
        return;
    }
    ValueUpdate u;
    u.tMs = now();
    u.varIndex = varIndex;
    u.var = v.def->name;
    u.dataType = v.def->dataType;
    u.view = view(v);
    u.values = decodeValues(v.def->dataType, out, v.def->count);
    u.read = flags(readFlags_, v);
    u.previous = lastValues(v);
    // Before the first update nothing was shown.
    u.previousRead = v.haveValue ? flags(shownFlags_, v) : QList<bool>();
    u.hadPrevious = v.haveValue;
    u.bytes = out;
    u.listName = listKindName(listKind);
    keep();
    notify([&](PollObserver *o) { o->valueUpdated(u); });
}

void PollSession::handleCallbacks()
{
    if (!callbackEventsPending())
        return;
    // Held const: a loop over the list itself would make an empty one
    // allocate on every call.
    const QList<CallbackEvent> events = takeCallbackEvents();
    for (const CallbackEvent &e : events) {
        DriverNotice n;
        n.tMs = now();
        n.finish = e.kind == CallbackEvent::Finish;
        n.notifyArg = e.notifyArg;
        n.ownerKind = e.ownerKind;
        n.ownerId = e.ownerId;
        n.status = e.status;
        n.listSize = e.listSize;
        n.flag = e.always1;
        notify([&](PollObserver *o) { o->driverNotified(n); });
        if (!n.finish || e.ownerKind != RequestTracker::OnceOwnerKind)
            continue;
        const int index = requests_.queuedOnce(e.ownerId);
        if (index < 0)
            continue;
        const int varIndex = requests_.at(index).varIndex;
        RequestFinish done;
        if (e.status == 1) {
            refreshValue(varIndex, 2);
            // A bit the variant's bit read does not carry: the read is done,
            // but it brought no value, and none is shown as if it had.
            const bool fetched = vars_.at(varIndex).haveValue;
            if (requests_.finish(index, fetched, 1, fetched ? QString() : QString("the read brought no value of it"),
                                 &done))
                finished(done);
        } else if (requests_.finish(index, false, shownHealth(varIndex).code, "the read failed", &done)) {
            finished(done);
        }
    }
}

namespace {

// The result of a frame never offered to the line.
ExchangeResult notOffered()
{
    ExchangeResult result;
    result.writeFailed = true;
    return result;
}

} // namespace

void PollSession::pollOnce(PollLine *line)
{
    FrameInfo *f = api_.ComCommunication();
    handleCallbacks();
    if (!f) {
        heldBack_.clear(); // the driver holds nothing at all
        QThread::msleep(IdleSleepMs);
        return;
    }
    // Copy what the frame record says: DataCom frees it.
    ExchangeReport report;
    SentFrame &sent = report.sent;
    sent.tx = (f->frameLen >= 0 && f->frameLen <= f->frame.size()) ? f->frame.left(f->frameLen) : f->frame;
    sent.replyLen = f->replyLen;
    sent.frameNo = comInfo_.frameIndex + 1;
    sent.frames = comInfo_.frameCount;
    sent.var.listKind = -1;
    sent.var.stationNo = f->var.stationNo;
    sent.var.dataType = f->var.dataType;
    sent.var.regAddr = f->var.regAddr;
    sent.var.ownerKind = f->var.ownerKind;
    sent.var.ownerId = f->var.ownerId;
    if (names_)
        sent.var.hostText = f->var.hostText;
    // Queued before the port went away, and failed then: never put on the
    // line. The driver is told that nothing came back, and gives it up.
    sent.heldBack = !heldBack_.isEmpty() && isHeldBack(sent.var);
    // What comes after a failed exchange may be its late reply: let it land
    // here, not in this frame's exchange.
    if (recoverPending_ && !sent.heldBack) {
        recoverPending_ = false;
        discard(line->awaitSilence(options_.timeoutMs, RecoveryTimeouts * options_.timeoutMs),
                "arrived after a failed exchange (a late reply?)", &report);
    }
    ReplyCheck check;
    if (options_.checkEcho) {
        const int variant = options_.variant;
        const QByteArray request = sent.tx;
        check = [variant, request](const QByteArray &reply) { return echoAgrees(variant, request, reply); };
    }
    // The clock is read once as the frame goes and once as the reply is in,
    // by the line itself when it can.
    const qint64 before = lineStamps_ ? -1 : RunClock::monotonicNs();
    // Frames come in a few sizes: the timeout is worked out once for each.
    if (sent.tx.size() != timeoutFor_.frameBytes || sent.replyLen != timeoutFor_.replyLen) {
        timeoutFor_.frameBytes = sent.tx.size();
        timeoutFor_.replyLen = sent.replyLen;
        timeoutFor_.ms = options_.replyTimeoutMs(sent.tx.size(), sent.replyLen);
    }
    const ExchangeResult ex = sent.heldBack
        ? notOffered()
        : line->exchange(sent.tx, sent.replyLen, timeoutFor_.ms, options_.idleGapMs, check);
    // Cut short by a stop: the run ends, and the exchange counts for nothing.
    if (ex.stopped)
        return;
    const qint64 replyNs = ex.doneNs >= 0 ? ex.doneNs : RunClock::monotonicNs();
    const qint64 sentNs = ex.sentNs >= 0 ? ex.sentNs : before >= 0 ? before : replyNs;
    sent.tMs = clock_.msAt(sentNs);
    sent.notSent = ex.writeFailed;
    report.replyUs = RunClock::usBetween(sentNs, replyNs);
    report.replyMs = clock_.msAt(replyNs);
    discard(ex.waiting, "waiting before the frame went out", &report);
    notify([&](PollObserver *o) { o->frameSent(sent); });
    discard(ex.mismatched, "the header does not echo the request", &report);
    report.rx = ex.reply;
    QByteArray reply = ex.reply;
    ResultInfo *r = api_.DataCom(&reply, ex.reply.size());
    report.code = r->resultCode;

    if (report.code == 0)
        report.outcome = OutcomeRetrying;
    else if (isSuccessCode(report.code))
        report.outcome = comInfo_.frameIndex < comInfo_.frameCount ? OutcomePartial : OutcomeDone;
    else
        report.outcome = OutcomeFailed;

    // A finished request is named by the result record; a repeated or partial
    // exchange leaves the record as it was, so the frame names it then.
    const bool ended = report.outcome == OutcomeDone || report.outcome == OutcomeFailed;
    ServedVar &served = report.served;
    if (ended) {
        served.stationNo = r->stationNo;
        served.dataType = r->dataType;
        served.regAddr = r->regAddr;
        served.ownerKind = r->ownerKind;
        served.ownerId = r->ownerId;
        if (names_)
            served.hostText = r->hostText;
    } else {
        served = sent.var;
    }
    served.listKind = r->listKind;
    sent.var.listKind = served.listKind;

    // Nothing went on the line: the line's figures are not the held write's.
    if (!sent.heldBack) {
        stats_.record(report.outcome, report.replyMs);
        if (report.outcome == OutcomeRetrying || report.outcome == OutcomeFailed)
            recoverPending_ = true;
    }
    matchingVars(served, sent.frameNo - 1);
    // A request given up at one of its frames did not read the variables of
    // the frames it never reached either: they fail with it.
    if (report.outcome == OutcomeFailed && served.listKind != 1) {
        QVector<CoveredValue> unreached;
        for (int frame = sent.frameNo; frame < sent.frames; ++frame) {
            coverage_.covered(options_.variant, served.stationNo, served.dataType, served.regAddr, frame, &unreached);
            for (const CoveredValue &c : qAsConst(unreached)) {
                covered_.append(c);
                if (!matched_.contains(c.var))
                    matched_.append(c.var);
            }
        }
    }
    const QVector<int> &matched = matched_;
    // Kept from exchange to exchange: emptied in place, it keeps its block.
    if (names_) {
        matchedNames_.erase(matchedNames_.begin(), matchedNames_.end());
        for (int i : matched)
            matchedNames_.append(vars_.at(i).def->name);
        report.vars = matchedNames_;
    }
    report.varIndexes = matched_;
    // Each value the exchange covered has its outcome; a variable is as good
    // as its worst value (one read a piece at a time: no piece speaks for another).
    const bool good = report.outcome == OutcomeDone || report.outcome == OutcomePartial;
    if (served.listKind != 1) {
        const QVector<CoveredValue> &covered = covered_;
        for (const CoveredValue &c : covered)
            outcomes_[vars_[c.var].firstValue + c.element].covered(report.code, good, report.outcome == OutcomeFailed,
                                                                   report.replyMs);
    }
    health_.clear();
    for (int i : matched) {
        VarHealth h = healthOf(i);
        // A write's own result is the variable's code until the next read;
        // a held-back one's failure was told as the port went away, and the
        // driver's "no reply" to a frame never sent is not the device's.
        if (served.listKind == 1) {
            if (!sent.heldBack) {
                h.code = report.code;
                writeCodes_.insert(i, report.code);
            }
        } else if (!writeCodes_.isEmpty()) {
            writeCodes_.remove(i);
        }
        health_.append(h);
    }
    report.health = health_;
    if (served.listKind != 1)
        report.values = covered_;
    report.seq = ++sequence_;
    report.retryCount = comInfo_.retryCount;
    report.finishFlag = comInfo_.finishFlag;
    notify([&](PollObserver *o) { o->replyReceived(report); });

    // Each frame that succeeded has put its values into the cache.
    if (good && served.listKind != 1) {
        const QVector<CoveredValue> &covered = covered_;
        for (const CoveredValue &c : covered) {
            readFlags_[vars_[c.var].firstValue + c.element] = 1;
            fetchedFlags_[vars_[c.var].firstValue + c.element] = 1;
        }
        for (int i : matched)
            refreshValue(i, served.listKind);
        for (const CoveredValue &c : covered)
            fetchedFlags_[vars_[c.var].firstValue + c.element] = 0;
    }
    handleCallbacks();
    if (report.outcome == OutcomeDone && served.listKind == 1)
        finished(requests_.writeBlockDone(served.ownerKind, served.ownerId, report.code, report.sent.replyLen != 0));
    if (report.outcome == OutcomeFailed && sent.heldBack)
        finished(requests_.dropAfterFailure(served.listKind, served.ownerId, served.stationNo, report.code,
                                            multiStation_,
                                            "dropped by the driver with a write held back since the serial port "
                                            "went away"));
    else if (report.outcome == OutcomeFailed)
        finished(
            requests_.dropAfterFailure(served.listKind, served.ownerId, served.stationNo, report.code, multiStation_));
    if (ended && served.listKind == 0)
        cyclicEnded(report.replyMs);
    if (!heldBack_.isEmpty())
        settleHeldBack(report);
}

void PollSession::cyclicEnded(qint64 tMs)
{
    if (!pacer_.cyclicEnded(tMs))
        return;
    stats_.passes = pacer_.passes();
    stats_.overruns = pacer_.overruns();
    if (options_.scans > 0 && stats_.passes >= options_.scans && scansDoneMs_ < 0) {
        scansDoneMs_ = tMs;
        // What is left to do is the queued writes and one-shot reads.
        pacer_.start(tMs, 0, 0);
    }
    if (tickPerPass_)
        tick();
}

void PollSession::reportUnfinished()
{
    for (const RequestFinish &f : requests_.unfinished()) {
        RequestEvent e = requestEvent(f.index);
        e.ok = false;
        e.unfinished = true;
        e.reason = f.reason;
        notify([&](PollObserver *o) { o->requestFinished(e); });
    }
}

VarRow PollSession::row(int index, qint64 t) const
{
    const VarState &v = vars_.at(index);
    VarRow row;
    row.name = v.def->name;
    row.type = dataTypeName(v.def->dataType);
    row.stationNo = v.stationNo;
    row.address = v.def->addrText;
    row.value = v.haveValue ? shownValuesText(view(v), lastValues(v), flags(readFlags_, v)) : QString("-");
    const VarHealth h = shownHealth(index);
    row.code = h.code;
    row.cutShort = lineDown_ && h.code == 0;
    row.description = v.def->description();
    row.ageMs = h.lastGoodMs < 0 ? -1 : t - h.lastGoodMs;
    return row;
}

QString PollSession::heading() const
{
    return QString("corvalin-poll  %1  variant %2  %3  exchanges %4: %5 ok, %6 retries, %7 failed  "
                   "writes %8/%9")
               .arg(portText_, options_.variant == 0 ? "A" : "B",
                    options_.isoTimestamps ? stampText(now()) : QString("t=%1s").arg(now() / 1000.0, 0, 'f', 1))
               .arg(stats_.exchanges)
               .arg(stats_.successes)
               .arg(stats_.retries)
               .arg(stats_.failures)
               .arg(stats_.writesOk)
               .arg(stats_.writesRequested)
        // The rows keep what was last read, codes of success among it: that
        // none of it is read now is said where it is always in sight.
        + (lineDown_ ? QString("  SERIAL PORT LOST, opening it again") : QString());
}
