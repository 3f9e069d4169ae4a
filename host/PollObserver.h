// The poll loop's hooks: what a feature of the host (output, logging, capture,
// a web panel, a broker bridge) attaches to in order to follow a run without
// touching the loop. Every callback runs on the poll thread between two
// exchanges, after the driver's export has returned; keep them short.
#ifndef CORVALIN_HOST_POLLOBSERVER_H
#define CORVALIN_HOST_POLLOBSERVER_H

#include "EngineeringValue.h"
#include "Output.h"
#include "ReadCoverage.h"
#include "RunStats.h"
#include "SummaryText.h"
#include "ValueHealth.h"

#include "corvalin/HostRecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The variable an exchange served, as the driver names it.
struct ServedVar
{
    int listKind = 100; // 0 cyclic, 1 write, 2 once, 100 none
    int stationNo = 0;
    int dataType = 0;
    int regAddr = 0;
    int ownerKind = 0;
    int ownerId = 0;
    QString hostText;
};

// What the run is about to do, once the driver has its settings.
struct RunStart
{
    qint64 tMs = 0;
    QString port;
    int variant = 0;
    int stationNo = 1;
    bool multiStation = false;
    int retries = 0;
    int blockLen = 0;
    int timeoutMs = 0;
    QStringList variables;
    int cyclicEntries = 0;
    qint64 wallStartMs = 0;          // wall-clock time of t = 0, ms since 1970 (UTC)
    ComInfo settings = ComInfo();    // the record as handed to SetComInfo
    QVector<VarDefInfo> definitions; // as handed to ReCreatReadVarList, in order
    const RunStats *stats = nullptr; // the run's counts, as they go on
};

// A frame that has just gone out on the line.
struct SentFrame
{
    qint64 tMs = 0;
    QByteArray tx;
    int replyLen = 0; // what the driver expects back; -1 any length
    ServedVar var;    // what the frame record names
    int frameNo = 1;  // of frames, for a request split into several frames
    int frames = 1;
    bool notSent = false;  // the line failed before the frame was (wholly) written
    bool heldBack = false; // not sent: a write queued before the port went away (notSent too)
};

// Bytes thrown away so that they cannot pass for the reply to a later frame.
struct StaleBytes
{
    qint64 tMs = 0;
    QByteArray bytes;
    QString reason;
};

// One exchange judged by the driver.
struct ExchangeReport
{
    qint64 seq = 0; // 1, 2, ... over the run
    SentFrame sent;
    QByteArray rx;
    qint64 replyMs = 0;
    qint64 replyUs = -1; // from handing the frame to the line to the reply, in microseconds
    int code = -1;
    ExchangeOutcome outcome = OutcomeRetrying;
    ServedVar served;        // the request this exchange belongs to
    QStringList vars;        // the file's variables the exchange covers
    QVector<int> varIndexes; // ... and their places in the file
    // Per variable of varIndexes, what is known of it after this exchange
    // over all its values (a variable of several is read a piece at a time).
    QVector<VarHealth> health;
    // The values a read exchange fetched, or tried to: each with its variable's
    // place in the file (empty for a write). A variable read in pieces has
    // one of its values here, its others where their own exchanges ended.
    QVector<CoveredValue> values;
    int retryCount = 0;
    int finishFlag = 0;
    int staleBytes = 0; // discarded around this exchange
    QString staleReason;
};

// A variable whose value changed (or was read for the first time).
struct ValueUpdate
{
    qint64 tMs = 0;
    int varIndex = 0;
    QString var;
    int dataType = 1;
    ValueView view; // how the values are shown: unit, scale, format
    QList<double> values;
    QList<bool> read; // per value: false for one no read has fetched yet
    QList<double> previous;
    QList<bool> previousRead;
    bool hadPrevious = false;
    QByteArray bytes; // as the driver's cache holds them
    QString listName; // cyclic or once
};

// A write or one-shot read queued with the driver, or finished (also each
// request still open when the run ends, marked unfinished).
struct RequestEvent
{
    qint64 tMs = 0;
    bool write = true; // else a one-shot read
    int id = 0;        // the owner id the host gave it
    QString var;
    int dataType = 1;
    ValueView view;
    QString valueText;       // writes: as given
    QByteArray bytes;        // writes: what goes to the driver
    int listSize = 0;        // queued: the size the driver reported
    bool ok = false;         // finished
    bool unanswered = false; // a write sent where no reply is expected: nothing acknowledged it
    int code = -1;
    QString reason;          // finished with failure, or unfinished at the end
    QList<double> values;    // a one-shot read that succeeded
    bool unfinished = false; // still open when the run ended (no code)
};

// A write that arrived while the run goes on (from a broker, a panel), already
// checked as --write checks it; queued like --write, but not part of the run's
// verdict. With `once` it is a one-shot read of the variable instead (as --once).
struct RuntimeWrite
{
    quint64 tag = 0; // the observer's own name for it
    int varIndex = 0;
    QString valueText;
    EncodedValue encoded;
    bool once = false;
};

// A callback the driver made from inside the poll pair.
struct DriverNotice
{
    qint64 tMs = 0;
    bool finish = true; // FinishNotify, else ChangeNotify
    int notifyArg = 0;
    int ownerKind = 0;
    int ownerId = 0;
    int status = 0;
    int listSize = 0;
    int flag = 0;
};

// What a display shows at a refresh.
struct PollSnapshot
{
    qint64 tMs = 0;
    QString heading;
    // A row per variable in file order, each made when asked for: a refresh
    // of 100,000 variables is written row by row, never held whole.
    int rowCount = 0;
    std::function<VarRow(int index)> row;
    const RunStats *stats = nullptr;
};

class PollObserver
{
public:
    virtual ~PollObserver() = default;

    virtual void runStarted(const RunStart &) {}
    virtual void frameSent(const SentFrame &) {}
    virtual void staleDiscarded(const StaleBytes &) {}
    virtual void replyReceived(const ExchangeReport &) {}
    virtual void valueUpdated(const ValueUpdate &) {}
    // Whether valueUpdated does anything in this run; when no observer wants
    // the updates none is made (a first pass over 100,000 variables is
    // 100,000 of them). Asked once, as the run starts.
    virtual bool wantsValueUpdates() const { return true; }
    // Whether frameSent and replyReceived read the names in their reports
    // (ExchangeReport::vars, the hostText of SentFrame::var and of served)
    // in this run; when no observer does they are left empty. Asked once, as
    // the run starts.
    virtual bool readsNames() const { return true; }
    virtual void requestQueued(const RequestEvent &) {}
    virtual void requestFinished(const RequestEvent &) {}
    virtual void driverNotified(const DriverNotice &) {}
    virtual void lineLost(qint64 tMs, const QString &reason) {}
    virtual void lineBack(qint64 tMs) {}
    // With --reopen: an attempt to open the lost port again failed, for this
    // reason; the next one is in retryInMs.
    virtual void reopenFailed(qint64 tMs, const QString &reason, qint64 retryInMs) {}
    // At every refresh interval (--interval).
    virtual void tick(const PollSnapshot &) {}
    // Asked once the loop has ended, before runEnded: fields to add to the
    // summary (null when no observer reads it), and lines to print before its text.
    virtual void summarize(qint64 tMs, QJsonObject *summary, SummaryText *lines) {}
    // Whether runEnded reads the JSON summary; when none does it is not built
    // in full (with many variables it is large).
    virtual bool readsSummary() const { return true; }
    // The summary of the run, once the loop has ended.
    virtual void runEnded(const QJsonObject &summary, const SummaryText &text) {}
    // Asked before every exchange: true (with a reason) ends the run.
    virtual bool wantsStop(QString *reason) { return false; }
    // The exit code of a run this observer stopped: ExitOk leaves the verdict
    // to the link and the requests; another code is the run's, whatever they say.
    virtual int stopExitCode() const { return ExitOk; }
    // Asked before every exchange: writes to queue now (keep it cheap when
    // there are none). Each is told its owner id before its requestQueued.
    virtual QList<RuntimeWrite> takeWrites() { return QList<RuntimeWrite>(); }
    // Whether takeWrites can give any in this run; when not it is not asked.
    // Asked once, as the run starts.
    virtual bool takesWrites() const { return true; }
    virtual void writeTaken(quint64 tag, int ownerId) {}
};

#endif
