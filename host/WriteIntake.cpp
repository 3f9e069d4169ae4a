#include "WriteIntake.h"

#include "FloatWrite.h"
#include "WriteTarget.h"

EncodedValue checkWrite(const PollVar &var, const QString &valueText, ValueFormat defaultFormat)
{
    const QString target = writeTargetProblem(var.name, var.dataType, var.regAddr, var.count);
    if (!target.isEmpty()) {
        EncodedValue e;
        e.error = target;
        return e;
    }
    EncodedValue e = encodeEngineering(var.view(defaultFormat), valueText);
    // As --write without --force: a float the device would hold as another value.
    const QString problem = floatWriteProblem(var.view(defaultFormat), e);
    if (!problem.isEmpty()) {
        e.ok = false;
        e.error = problem;
    }
    return e;
}

WriteIntake::WriteIntake(const PollVarList &vars, int maxOpen, int remember, ValueFormat defaultFormat)
    : vars_(vars)
    , maxOpen_(maxOpen)
    , defaultFormat_(defaultFormat)
    , remember_(remember)
{
    for (int i = 0; i < vars_.size(); ++i)
        index_.insert(vars_.at(i).name, i);
}

QByteArray WriteIntake::keyOf(const QString &name, const QByteArray &correlation)
{
    return name.toUtf8() + '\0' + correlation;
}

void WriteIntake::remember(const QByteArray &key, const Seen &seen)
{
    if (!seen_.contains(key)) {
        seenOrder_.push_back(key);
        while (static_cast<int>(seenOrder_.size()) > remember_) {
            seen_.remove(seenOrder_.front());
            seenOrder_.pop_front();
        }
    }
    seen_.insert(key, seen);
}

WriteIntake::Verdict WriteIntake::receive(const QString &name, const QByteArray &payload, const QByteArray &correlation,
                                          bool retained, qint64 wallMs, WriteOutcome *outcome)
{
    *outcome = WriteOutcome();
    outcome->var = name;
    outcome->kind = WriteOutcome::Refused;
    outcome->timeMs = wallMs;
    // Not even read when it is larger than any value: it would be kept in
    // the outcome, and the outcomes of thousands of requests are remembered.
    const bool tooLarge = payload.size() > MaxSetPayloadBytes;
    const SetPayload parsed = tooLarge ? SetPayload() : parseSetPayload(payload);
    outcome->valueText = parsed.valueText;

    // A retained request would be applied again at every reconnect and restart.
    if (retained) {
        outcome->reason = "a retained write request is never applied";
        return Refused;
    }
    if (correlation.isEmpty()) {
        outcome->reason = "no correlation data: a write needs it to be applied exactly once";
        return Refused;
    }
    // Refused each time it comes and not remembered: 4,096 remembered
    // requests of 65,535 bytes each would be a quarter of the address space.
    if (correlation.size() > MaxCorrelationBytes) {
        outcome->reason = QString("the correlation data is %1 bytes; a write request takes at most %2")
                              .arg(correlation.size())
                              .arg(MaxCorrelationBytes);
        return Refused;
    }
    const QByteArray key = keyOf(name, correlation);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto seen = seen_.constFind(key);
    if (seen != seen_.constEnd()) {
        if (!seen->done)
            return RepeatedOpen;
        *outcome = seen->outcome;
        outcome->duplicate = true;
        return Repeated;
    }
    const auto found = index_.constFind(name);
    QString reason;
    EncodedValue encoded;
    if (found == index_.constEnd()) {
        // Refused as often as it comes, and not remembered: its name is as
        // long as the sender makes its topic.
        outcome->reason = QString("no variable \"%1\" in the variables file").arg(name);
        return Refused;
    }
    if (closed_) {
        reason = "the gateway is stopping: the write did not go to the device";
    } else if (tooLarge) {
        reason = QString("the payload is %1 bytes; a write request takes at most %2")
                     .arg(payload.size())
                     .arg(MaxSetPayloadBytes);
    } else if (!parsed.ok) {
        reason = parsed.error;
    } else {
        encoded = checkWrite(vars_.at(*found), parsed.valueText, defaultFormat_);
        if (!encoded.ok)
            reason = encoded.error;
        else if (open_ >= maxOpen_)
            reason = QString("busy: %1 writes are under way").arg(open_);
    }
    if (!reason.isEmpty()) {
        outcome->reason = reason;
        Seen s;
        s.done = true;
        s.outcome = *outcome;
        remember(key, s);
        return Refused;
    }
    WriteOrder order;
    order.serial = nextSerial_++;
    order.varIndex = *found;
    order.var = name;
    order.valueText = parsed.valueText;
    order.encoded = encoded;
    order.correlation = correlation;
    queue_.push_back(order);
    ++open_;
    remember(key, Seen());
    waiting_.store(true, std::memory_order_relaxed);
    return Accepted;
}

QList<WriteOrder> WriteIntake::take()
{
    QList<WriteOrder> out;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return out;
    while (!queue_.empty()) {
        out.append(queue_.front());
        queue_.pop_front();
    }
    waiting_.store(false, std::memory_order_relaxed);
    return out;
}

QList<WriteOrder> WriteIntake::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    QList<WriteOrder> out;
    while (!queue_.empty()) {
        out.append(queue_.front());
        queue_.pop_front();
    }
    waiting_.store(false, std::memory_order_relaxed);
    return out;
}

WriteOutcome WriteIntake::finish(const WriteOrder &order, WriteOutcome::Kind kind, int code, const QString &reason,
                                 qint64 wallMs)
{
    WriteOutcome w;
    w.kind = kind;
    w.var = order.var;
    w.valueText = order.valueText;
    w.code = code;
    w.reason = reason;
    w.timeMs = wallMs;
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_ > 0)
        --open_;
    Seen s;
    s.done = true;
    s.outcome = w;
    remember(keyOf(order.var, order.correlation), s);
    return w;
}
