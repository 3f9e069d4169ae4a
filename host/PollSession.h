// One poll run: hands the driver its settings and variables, then runs the
// poll pair over a line until the run ends, and judges it. Everything a user
// sees leaves through the observers (PollObserver.h).
#ifndef CORVALIN_HOST_POLLSESSION_H
#define CORVALIN_HOST_POLLSESSION_H

#include "DriverLibrary.h"
#include "PassPacer.h"
#include "PollObserver.h"
#include "PollOptions.h"
#include "ReadCoverage.h"
#include "RequestTracker.h"
#include "RunClock.h"
#include "RunStats.h"
#include "VarFile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <csignal>
#include <memory>
#include <vector>

class PollLine;
class SimProcess;
struct CallbackEvent;

class PollSession
{
public:
    PollSession(const DriverApi &api, const PollOptions &options, const PollVarList &vars, bool multiStation);

    // Observers are called in the order added; the session does not own them.
    void addObserver(PollObserver *observer) { observers_.append(observer); }
    // Refresh ticks every intervalMs, the first at the start or one interval in.
    void setRefresh(int intervalMs, bool atStart);
    // Refresh ticks after every pass over the cyclic reads instead (--rate).
    void setRefreshPerPass(bool perPass) { tickPerPass_ = perPass; }

    // Checks --write and --once against the variables; false (exit 2) with why.
    bool prepareRequests(QString *error);

    // Hands over ComInfo, the callbacks and the cyclic read list, then polls
    // until the duration ends, a stop is asked for or the line is lost.
    // sim, when given, is the simulator child whose output is passed on.
    int run(PollLine *line, SimProcess *sim, const QString &portText, volatile std::sig_atomic_t *stop);

    const RunStats &stats() const { return stats_; }

private:
    // Per variable only what changes while polling; its flags and bytes sit
    // in flat arrays shared by all, its values are decoded from the bytes.
    struct VarState
    {
        const PollVar *def = nullptr; // in defs_
        int firstValue = 0;           // its flags in readFlags_ and shownFlags_, its outcomes_
        int firstByte = 0;            // its bytes in bytes_
        quint16 byteCount = 0;        // last bytes read from the cache, how many (a value is at most 2,048)
        quint8 stationNo = 0;         // the one the driver uses
        bool haveValue = false;       // some value was read
    };

    void setUpDriver();
    // The station the driver uses for each variable (made when asked: only the
    // setting up needs them as a list).
    QList<int> stations() const;
    // tMs: the clock as the loop read it this time round.
    QString stopReason(qint64 durationMs, qint64 tMs, volatile std::sig_atomic_t *stop, PollLine *line,
                       SimProcess *sim);
    void tryReopen(PollLine *line);
    // Nothing to do, on nearly every exchange, without a call.
    void discard(const QByteArray &bytes, const char *reason, ExchangeReport *report)
    {
        if (!bytes.isEmpty())
            discardBytes(bytes, reason, report);
    }
    void discardBytes(const QByteArray &bytes, const char *reason, ExchangeReport *report);
    void queueDueRequests(qint64 tMs);
    // The writes and one-shot reads a broker or a page asked for, queued with
    // the driver; or, with a refusal, failed at once. While the port is away
    // they are refused: held, they would reach the device whenever it came
    // back, hours later perhaps, when nobody expects them any more, and their
    // senders would hear nothing meanwhile.
    void takeRuntimeRequests(const QString &refusal);
    // The writes the driver holds as the port goes away end failed at once,
    // and their frames are never put on the line when it is back: like the
    // writes asked for while it is away, they would reach the device
    // whenever it came back, when nobody expects them any more.
    void holdBackQueuedWrites(const QString &why);
    bool isHeldBack(const ServedVar &var) const;
    // The driver gives such a write up as unanswered, and with it the
    // station's queued work (its rule, mirrored): what is left held.
    void settleHeldBack(const ExchangeReport &report);
    void queueWrite(int index);
    void queueOnce(int index);
    void pollOnce(PollLine *line);
    void cyclicEnded(qint64 tMs);
    void handleCallbacks();
    // Fills covered_ and matched_ for the exchange.
    void matchingVars(const ServedVar &served, int frameIndex);
    void refreshValue(int varIndex, int listKind);
    // Its values and bytes: up to where the next variable's start.
    int valuesOf(int varIndex) const
    {
        const size_t next = size_t(varIndex) + 1;
        return (next < vars_.size() ? vars_[next].firstValue : int(readFlags_.size())) - vars_[varIndex].firstValue;
    }
    // Over all its values (ValueHealth.h); kept per value only, so that a
    // file of 100,000 variables holds no second copy.
    VarHealth healthOf(int varIndex) const
    {
        const int values = valuesOf(varIndex);
        const ValueOutcome *first = &outcomes_[size_t(vars_[varIndex].firstValue)];
        return values == 1 ? varHealth(*first) : varHealth(first, values);
    }
    // ... with the code of a write to it that no read has followed yet.
    VarHealth shownHealth(int varIndex) const
    {
        VarHealth h = healthOf(varIndex);
        if (!writeCodes_.isEmpty())
            h.code = writeCodes_.value(varIndex, h.code);
        return h;
    }
    int bytesOf(int varIndex) const
    {
        const size_t next = size_t(varIndex) + 1;
        return (next < vars_.size() ? vars_[next].firstByte : int(bytes_.size())) - vars_[varIndex].firstByte;
    }
    // How its values are shown and written.
    ValueView view(const VarState &v) const;
    // Its flags of one kind (readFlags_ or shownFlags_), one per value.
    QList<bool> flags(const std::vector<char> &all, const VarState &v) const;
    // Its values as last reported; none before the first.
    QList<double> lastValues(const VarState &v) const;
    void finished(const QList<RequestFinish> &done);
    void finished(const RequestFinish &done);
    RequestEvent requestEvent(int index) const;
    void reportUnfinished();
    void tick();
    // What the display shows of variable index at time t.
    VarRow row(int index, qint64 t) const;
    QString heading() const;
    qint64 now() const { return clock_.elapsedMs(); }

    template <typename F>
    void notify(F f)
    {
        const QList<PollObserver *> &observers = observers_;
        for (PollObserver *o : observers)
            f(o);
    }

    const DriverApi &api_;
    PollOptions options_;
    bool multiStation_;
    QList<PollObserver *> observers_;
    PollObserver *stoppedBy_ = nullptr; // the observer that ended the run, if one did
    QVector<PollObserver *> writers_;   // of them those that may give writes
    std::vector<VarState> vars_;
    std::vector<char> readFlags_;        // per value: fetched by a successful read
    std::vector<char> shownFlags_;       // ... as last reported
    std::vector<char> fetchedFlags_;     // ... by the exchange being taken in
    std::vector<ValueOutcome> outcomes_; // per value: what its reads said last
    QHash<int, int> writeCodes_;         // per variable written since its last read: the write's code
    struct
    {
        int frameBytes = -1;
        int replyLen = 0;
        int ms = 0;
    } timeoutFor_;            // the reply timeout of the last frame's sizes
    std::vector<char> bytes_; // per variable: the last bytes read from the cache
    RequestTracker requests_;
    ComInfo comInfo_;
    PollVarList defs_;       // the variables as the file gave them (never changed: states point into it)
    CoverageIndex coverage_; // which values an exchange fetched, by lookup
    // Of the last exchange, kept so that an exchange allocates nothing for them.
    QVector<CoveredValue> covered_;
    QVector<int> matched_;      // the variables of covered_, each once
    QVector<VarHealth> health_; // ... and what is known of each
    QStringList matchedNames_;
    bool names_ = true;        // some observer reads the names in an exchange's reports
    QByteArray valueBuffer_;   // what GetRegisterData fills
    bool valueUpdates_ = true; // some observer wants valueUpdated
    RunStats stats_;
    RunClock clock_;
    bool lineStamps_ = false; // the line reads the clock around an exchange itself
    qint64 wallStartMs_ = 0;
    int intervalMs_ = 1000;
    bool tickAtStart_ = false;
    qint64 nextTickMs_ = 0;
    bool tickPerPass_ = false;
    qint64 exchangesAtTick_ = -1;
    qint64 tickedMs_ = 0; // the last refresh
    qint64 nextSimCheckMs_ = 0;
    PassPacer pacer_;
    qint64 scansDoneMs_ = -1;  // when the last of --scans passes ended
    qint64 nextRepeatMs_ = -1; // --write-every
    qint64 durationMs_ = 0;    // --duration, --write-at and --once-at
    qint64 writeAtMs_ = 0;
    qint64 onceAtMs_ = 0;
    qint64 sequence_ = 0;
    QString portText_;
    bool recoverPending_ = false; // the last exchange failed: wait for silence first
    struct HeldWrite
    {
        int ownerId = 0;
        int stationNo = 0;
        int blocksLeft = 0;
    };
    // Writes held in the driver since the port went away. While any is, no
    // request is handed to the driver: giving a held one up drops what is
    // queued behind it.
    QVector<HeldWrite> heldBack_;
    int endedSinceHeld_ = 0; // requests ended since a held write's frame last came
    bool lineDown_ = false;
    qint64 nextReopenMs_ = 0;
    int reopenDelayMs_ = 1000;
};

#endif
