// What the poll tool's web panel knows of a run, shared between the poll loop
// (which only records, in a few steps under a short lock) and the HTTP threads
// (which copy it out and build the pages' JSON). Every store is bounded: value
// history and the health strip are fixed-size rings, the event log and the
// queue of requests from the page have a fixed capacity.
#ifndef CORVALIN_HOST_WEB_PANELSTATE_H
#define CORVALIN_HOST_WEB_PANELSTATE_H

#include "EngineeringValue.h"
#include "RunStats.h"
#include "ValueHealth.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVector>

#include <atomic>
#include <mutex>

struct PanelVarDef
{
    QString name;
    int dataType = 1;
    int stationNo = 1; // as the driver uses it
    QString address;
    int regAddr = 0; // the bit number of a bit
    int count = 1;
    ValueView view; // unit, scale and format of its values
    QString description;
};

// A write or one-shot read asked for by the page, checked and waiting for the
// poll loop.
struct PanelRequest
{
    int ticket = 0;
    bool write = true;
    int varIndex = 0;
    QString valueText;
    EncodedValue encoded;
};

struct PanelPoint
{
    qint64 tMs;
    double value;
};

// One variable as the page shows it.
struct PanelRow
{
    int index = 0;
    QList<double> values;
    QList<bool> read; // per value: false for one no read has fetched yet (empty: all were)
    bool haveValue = false;
    int code = -1;
    // Its exchange was to be repeated (code 0) when the line was lost: no
    // repeat goes out until the line is back.
    bool cutShort = false;
    qint64 lastGoodMs = -1; // of its oldest value; -1 while one was never read
    quint32 reads = 0;      // good frames of reads that carried it
    quint32 failures = 0;   // reads of it given up
};

struct PanelSecond
{
    qint64 second = -1; // since the start of the run
    quint32 good = 0;
    quint32 retries = 0;
    quint32 failed = 0;
};

struct PanelLink
{
    qint64 exchanges = 0;
    qint64 successes = 0;
    qint64 retries = 0;
    qint64 failures = 0;
    double ratePerSec = 0;   // over the last full seconds
    double rttMedianMs = -1; // of the answered exchanges; -1 before any
    double rttP99Ms = -1;
    // The panel starts before the port is opened: until the run has opened
    // it the line is neither up nor lost.
    bool lineOpen = false;
    bool lineUp = true;
};

class PanelState
{
public:
    static constexpr int historyCapacity = 1024; // points per variable
    static constexpr int historySpacingMs = 250; // between points of an unchanged value
    static constexpr int eventCapacity = 500;
    static constexpr int healthSeconds = 300;
    static constexpr int rttCapacity = 2048;
    static constexpr int requestCapacity = 32;

    explicit PanelState(const QList<PanelVarDef> &vars);

    const QList<PanelVarDef> &vars() const { return vars_; }
    int indexOf(const QString &name) const;

    // --- the poll loop ---
    void started(qint64 tMs);
    // One exchange judged by the driver, with the variables it served (read:
    // a cyclic or one-shot read, not a write); the reply time in
    // microseconds, -1 when no reply came (it would only measure the timeout).
    // health, per variable served: its code and age over all its values (one
    // of several is as good and as old as its worst value); without it the
    // exchange's code and time are the variables'.
    void exchange(qint64 tMs, ExchangeOutcome outcome, int code, qint64 replyUs, const QVector<int> &varIndexes,
                  bool read = true, const QVector<VarHealth> &health = QVector<VarHealth>());
    // A variable read to a new value (or its first); the time of its last
    // good read too, if it holds one value.
    // read: per value, false for one no read has fetched yet (none: all were).
    void value(int varIndex, qint64 tMs, const QList<double> &values, const QList<bool> &read = QList<bool>());
    void lineState(bool up);
    // An event for the log; one that names a request the page made gets its ticket.
    void event(const QJsonObject &event);
    // The page's requests, oldest first; the queue is left empty. Without any
    // it takes no lock.
    QList<PanelRequest> takeRequests();
    // The poll loop gave the request this owner id.
    void linkTicket(int ticket, int ownerId);
    // The run is over: the requests still waiting, left empty; later ones
    // are refused.
    QList<PanelRequest> close();

    // --- the HTTP threads ---
    // Checks a request as --write and --once do; with writes off only reads go.
    bool submit(bool write, const QString &name, const QString &valueText, bool writesOn, int *ticket, QString *error);
    qint64 nowMs() const;
    QList<PanelRow> rows(bool changedOnly); // changedOnly also clears the marks
    QList<PanelPoint> history(int varIndex) const;
    QList<QJsonObject> eventsAfter(qint64 seq, int limit) const;
    QList<PanelSecond> health(int seconds) const;
    PanelLink link() const;

private:
    struct VarRecord
    {
        PanelRow row;
        QVector<PanelPoint> ring;
        int ringNext = 0;
        // A good read whose value may still change (the new value is told
        // after the exchange): its point is added at the next exchange.
        qint64 pendingMs = -1;
        // The time of the newest point, kept beside the row so that an
        // exchange that adds none does not reach into the ring's block.
        qint64 lastPointMs = 0;
        bool hasPoint = false;
        bool changed = true;
    };
    // Whether an unchanged value's point at tMs is due (none yet, or the
    // newest far enough back).
    static bool pointDue(const VarRecord &v, qint64 tMs)
    {
        return !v.hasPoint || tMs - v.lastPointMs >= historySpacingMs;
    }
    void addPoint(VarRecord &v, qint64 tMs, double value);
    PanelSecond &secondAt(qint64 tMs);

    const QList<PanelVarDef> vars_;
    mutable std::mutex mutex_;
    QElapsedTimer clock_;
    qint64 clockOffsetMs_ = 0;
    QVector<VarRecord> records_;
    QVector<PanelSecond> seconds_;
    int thisSecond_ = -1;     // the slot of the second last counted in
    qint64 thisSecondMs_ = 0; // where that second begins
    QVector<int> rtts_;
    int rttNext_ = 0;
    PanelLink link_;
    QList<QJsonObject> events_;
    qint64 eventSeq_ = 0;
    QList<PanelRequest> requests_;
    std::atomic<int> requestsWaiting_{0};
    int nextTicket_ = 1;
    bool closed_ = false;
    QList<QPair<int, int>> tickets_; // owner id, ticket (the most recent few)
};

#endif
