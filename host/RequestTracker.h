// The writes and one-shot reads a run asked for: when each is due, what the
// driver was given, and how each ended (acknowledged, failed, or dropped by
// the driver after another request of its station failed).
#ifndef CORVALIN_HOST_REQUESTTRACKER_H
#define CORVALIN_HOST_REQUESTTRACKER_H

#include "ValueCodec.h"
#include "VarFile.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

struct HostRequest
{
    enum Kind {
        Write,
        Once
    };
    enum State {
        Waiting,
        Queued,
        Ok,
        Failed
    };
    Kind kind = Write;
    State state = Waiting;
    int varIndex = 0;
    int stationNo = 0;
    int ownerId = 0;
    QString valueText;       // writes
    EncodedValue encoded;    // writes
    int blocksLeft = 0;      // write requests the driver made of it
    int code = -1;           // the code it ended with
    bool runtime = false;    // came in during the run, not from --write
    quint64 place = 0;       // writes: its place in the driver's write list, lower nearer the head
    bool unanswered = false; // writes: a block went out to which no reply is expected (station 0 in variant B)

    bool finished() const { return state == Ok || state == Failed; }
};

// How a request ended: index into the tracker, and why.
struct RequestFinish
{
    int index = 0;
    bool ok = false;
    int code = -1;
    QString reason;
};

class RequestTracker
{
public:
    // Owner kinds this host gives its own requests; cyclic reads carry the driver's 0.
    static const int WriteOwnerKind = 1;
    static const int OnceOwnerKind = 2;

    // Checks --write and --once against the variables (stations as the
    // driver uses them); false with why. Write values are engineering
    // values, converted back with each variable's view.
    bool prepare(const QList<QPair<QString, QString>> &writes, const QStringList &onces, const PollVarList &vars,
                 const QList<int> &stations, QString *error, ValueFormat defaultFormat = ValueFormat::Dec);

    // Float writes the device would hold as another value are refused by
    // prepare() unless forced.
    void setForceFloats(bool force) { forceFloats_ = force; }

    const QList<HostRequest> &requests() const { return requests_; }
    const HostRequest &at(int index) const { return requests_.at(index); }
    int writeCount() const;
    int onceCount() const;

    // The writes again (--write-every), with new owner ids, due at once; a
    // write whose last copy has not finished yet is left out this time.
    // Finished requests are forgotten first, so that a long run stays small;
    // indices from before the call are void. Returns how many were added.
    int repeatWrites();

    // A write that came in during the run (checked by the caller); its index.
    // Such requests that have finished are forgotten first (their outcome
    // has been reported to whoever sent them), so that a gateway taking
    // writes for months stays small; indices from before the call are void.
    int addRuntimeWrite(int varIndex, int stationNo, const QString &valueText, const EncodedValue &encoded);
    // A one-shot read that came in during the run; its index. The same.
    int addRuntimeOnce(int varIndex, int stationNo);

    // Waiting requests whose time has come.
    QList<int> due(qint64 nowMs, qint64 writeAtMs, qint64 onceAtMs) const;
    // Handed to the driver, which made `blocks` write requests of it (1 for a read).
    void markQueued(int index, int blocks);
    bool anyQueued() const;

    // Ends a request once; false when it had already ended.
    bool finish(int index, bool ok, int code, const QString &reason, RequestFinish *done = nullptr);

    // The queued one-shot read with this owner id, or -1.
    int queuedOnce(int ownerId) const;
    // Variables a write exchange of this owner covers.
    QList<int> writeVars(int ownerKind, int ownerId) const;
    // The write just queued took the place of every queued one to the same
    // target behind the head of the driver's write list (the driver puts it
    // there instead): those are never sent, and end failed here. Writes of one
    // block only; sameTarget compares station, type, address and count.
    QList<RequestFinish> replacedBy(int index,
                                    const std::function<bool(const HostRequest &, const HostRequest &)> &sameTarget);
    // One write request of a write acknowledged: the write ends with its last.
    QList<RequestFinish> writeBlockDone(int ownerKind, int ownerId, int code, bool answered);
    // A request given up makes the driver drop the queued writes and one-shot
    // reads of that station (of every station in single-station operation).
    // why: what the dropped ones are told.
    QList<RequestFinish> dropAfterFailure(int listKind, int ownerId, int stationNo, int code, bool multiStation,
                                          const QString &why = "dropped by the driver after a failed exchange");
    // Requests not finished when the run ends, with "never queued" or "unfinished".
    QList<RequestFinish> unfinished() const;

private:
    void dropFinishedRuntime();

    QList<HostRequest> requests_;
    QList<HostRequest> writes_; // as prepared, for repeatWrites()
    // Every request has left Waiting: due() need not look (runtime writes pile up).
    mutable bool settled_ = false;
    int nextOwnerId_ = 1;
    quint64 nextPlace_ = 1;
    bool forceFloats_ = false;
};

#endif
