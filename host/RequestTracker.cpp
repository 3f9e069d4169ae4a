#include "RequestTracker.h"

#include "FloatWrite.h"
#include "RunStats.h"
#include "WriteTarget.h"

#include <algorithm>

bool RequestTracker::prepare(const QList<QPair<QString, QString>> &writes, const QStringList &onces,
                             const PollVarList &vars, const QList<int> &stations, QString *error,
                             ValueFormat defaultFormat)
{
    auto indexOf = [&vars](const QString &name) {
        for (int i = 0; i < vars.size(); ++i) {
            if (vars.at(i).name == name)
                return i;
        }
        return -1;
    };
    for (const auto &w : writes) {
        const int index = indexOf(w.first);
        if (index < 0) {
            *error = QString("--write: no variable \"%1\" in the variables file").arg(w.first);
            return false;
        }
        const PollVar &def = vars.at(index);
        const QString target = writeTargetProblem(def.name, def.dataType, def.regAddr, def.count);
        if (!target.isEmpty()) {
            *error = "--write: " + target;
            return false;
        }
        HostRequest r;
        r.kind = HostRequest::Write;
        r.varIndex = index;
        r.stationNo = stations.value(index);
        r.valueText = w.second;
        r.encoded = encodeEngineering(def.view(defaultFormat), w.second);
        if (!r.encoded.ok) {
            *error = QString("--write %1: %2").arg(def.name, r.encoded.error);
            return false;
        }
        const QString problem = forceFloats_ ? QString() : floatWriteProblem(def.view(defaultFormat), r.encoded);
        if (!problem.isEmpty()) {
            *error = QString("--write %1=%2: %3 (--force sends it anyway)").arg(def.name, w.second, problem);
            return false;
        }
        r.ownerId = nextOwnerId_++;
        requests_.append(r);
        writes_.append(r);
    }
    for (const QString &name : onces) {
        const int index = indexOf(name.trimmed());
        if (index < 0) {
            *error = QString("--once: no variable \"%1\" in the variables file").arg(name);
            return false;
        }
        HostRequest r;
        r.kind = HostRequest::Once;
        r.varIndex = index;
        r.stationNo = stations.value(index);
        r.ownerId = nextOwnerId_++;
        requests_.append(r);
    }
    return true;
}

int RequestTracker::writeCount() const
{
    int n = 0;
    for (const HostRequest &r : requests_)
        n += r.kind == HostRequest::Write ? 1 : 0;
    return n;
}

int RequestTracker::onceCount() const
{
    return requests_.size() - writeCount();
}

int RequestTracker::repeatWrites()
{
    QList<HostRequest> open;
    for (const HostRequest &r : requests_) {
        if (!r.finished())
            open.append(r);
    }
    requests_ = open;
    int added = 0;
    for (HostRequest w : writes_) {
        bool pending = false;
        for (const HostRequest &r : requests_)
            pending = pending || (r.kind == HostRequest::Write && r.varIndex == w.varIndex);
        if (pending)
            continue;
        w.ownerId = nextOwnerId_++;
        requests_.append(w);
        ++added;
    }
    settled_ = false;
    return added;
}

void RequestTracker::dropFinishedRuntime()
{
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                   [](const HostRequest &r) { return r.runtime && r.finished(); }),
                    requests_.end());
}

int RequestTracker::addRuntimeWrite(int varIndex, int stationNo, const QString &valueText, const EncodedValue &encoded)
{
    dropFinishedRuntime();
    HostRequest r;
    r.kind = HostRequest::Write;
    r.varIndex = varIndex;
    r.stationNo = stationNo;
    r.valueText = valueText;
    r.encoded = encoded;
    r.runtime = true;
    r.ownerId = nextOwnerId_++;
    requests_.append(r);
    settled_ = false;
    return requests_.size() - 1;
}

int RequestTracker::addRuntimeOnce(int varIndex, int stationNo)
{
    dropFinishedRuntime();
    HostRequest r;
    r.kind = HostRequest::Once;
    r.varIndex = varIndex;
    r.stationNo = stationNo;
    r.runtime = true;
    r.ownerId = nextOwnerId_++;
    requests_.append(r);
    settled_ = false;
    return requests_.size() - 1;
}

QList<int> RequestTracker::due(qint64 nowMs, qint64 writeAtMs, qint64 onceAtMs) const
{
    QList<int> found;
    if (settled_)
        return found;
    bool waiting = false;
    for (int i = 0; i < requests_.size(); ++i) {
        const HostRequest &r = requests_.at(i);
        if (r.state != HostRequest::Waiting)
            continue;
        waiting = true;
        if (nowMs >= (r.kind == HostRequest::Write ? writeAtMs : onceAtMs))
            found.append(i);
    }
    settled_ = !waiting;
    return found;
}

void RequestTracker::markQueued(int index, int blocks)
{
    HostRequest &r = requests_[index];
    r.state = HostRequest::Queued;
    r.blocksLeft = blocks;
    r.place = nextPlace_++;
}

QList<RequestFinish> RequestTracker::replacedBy(
    int index, const std::function<bool(const HostRequest &, const HostRequest &)> &sameTarget)
{
    QList<RequestFinish> done;
    HostRequest &w = requests_[index];
    if (w.kind != HostRequest::Write || w.state != HostRequest::Queued || w.blocksLeft != 1)
        return done;
    // The head is being served: the driver never rewrites it.
    int head = -1;
    for (int i = 0; i < requests_.size(); ++i) {
        const HostRequest &r = requests_.at(i);
        if (i != index && r.kind == HostRequest::Write && r.state == HostRequest::Queued
            && (head < 0 || r.place < requests_.at(head).place))
            head = i;
    }
    for (int i = 0; i < requests_.size(); ++i) {
        const HostRequest &r = requests_.at(i);
        if (i == index || i == head || r.kind != HostRequest::Write || r.state != HostRequest::Queued
            || r.blocksLeft != 1 || !sameTarget(r, w))
            continue;
        w.place = r.place;
        RequestFinish f;
        if (finish(i, false, -1,
                   QString("replaced by a later write to the same variable (id %1) before it was sent").arg(w.ownerId),
                   &f))
            done.append(f);
    }
    return done;
}

bool RequestTracker::anyQueued() const
{
    for (const HostRequest &r : requests_) {
        if (r.state == HostRequest::Queued)
            return true;
    }
    return false;
}

bool RequestTracker::finish(int index, bool ok, int code, const QString &reason, RequestFinish *done)
{
    HostRequest &r = requests_[index];
    if (r.finished())
        return false;
    r.state = ok ? HostRequest::Ok : HostRequest::Failed;
    r.code = code;
    if (done) {
        done->index = index;
        done->ok = ok;
        done->code = code;
        done->reason = reason;
    }
    return true;
}

int RequestTracker::queuedOnce(int ownerId) const
{
    for (int i = 0; i < requests_.size(); ++i) {
        const HostRequest &r = requests_.at(i);
        if (r.kind == HostRequest::Once && r.ownerId == ownerId && r.state == HostRequest::Queued)
            return i;
    }
    return -1;
}

QList<int> RequestTracker::writeVars(int ownerKind, int ownerId) const
{
    QList<int> found;
    if (ownerKind != WriteOwnerKind)
        return found;
    for (const HostRequest &r : requests_) {
        if (r.kind == HostRequest::Write && r.ownerId == ownerId)
            found.append(r.varIndex);
    }
    return found;
}

QList<RequestFinish> RequestTracker::writeBlockDone(int ownerKind, int ownerId, int code, bool answered)
{
    QList<RequestFinish> done;
    if (ownerKind != WriteOwnerKind)
        return done;
    for (int i = 0; i < requests_.size(); ++i) {
        HostRequest &r = requests_[i];
        if (r.kind != HostRequest::Write || r.ownerId != ownerId || r.state != HostRequest::Queued)
            continue;
        r.unanswered = r.unanswered || !answered;
        RequestFinish f;
        if (--r.blocksLeft <= 0 && finish(i, true, code, QString(), &f))
            done.append(f);
    }
    return done;
}

QList<RequestFinish> RequestTracker::dropAfterFailure(int listKind, int ownerId, int stationNo, int code,
                                                      bool multiStation, const QString &why)
{
    QList<RequestFinish> done;
    for (int i = 0; i < requests_.size(); ++i) {
        const HostRequest &r = requests_.at(i);
        if (r.state != HostRequest::Queued)
            continue;
        const bool served = r.ownerId == ownerId
            && ((listKind == 1 && r.kind == HostRequest::Write) || (listKind == 2 && r.kind == HostRequest::Once));
        RequestFinish f;
        if (served) {
            if (finish(i, false, code, resultCodeText(code), &f))
                done.append(f);
        } else if (!multiStation || r.stationNo == stationNo) {
            if (finish(i, false, code, why, &f))
                done.append(f);
        }
    }
    return done;
}

QList<RequestFinish> RequestTracker::unfinished() const
{
    QList<RequestFinish> found;
    for (int i = 0; i < requests_.size(); ++i) {
        const HostRequest &r = requests_.at(i);
        if (r.finished())
            continue;
        RequestFinish f;
        f.index = i;
        f.reason = r.state == HostRequest::Waiting ? "never queued" : "unfinished";
        found.append(f);
    }
    return found;
}
