// One poll run: hands the driver its settings and variables, then runs the
// poll pair over the serial link, queues the requested writes and one-shot
// reads, follows every result and reports it, and judges the run at the end.
#ifndef CORVALIN_HOST_POLLSESSION_H
#define CORVALIN_HOST_POLLSESSION_H

#include "DriverLibrary.h"
#include "HostCallbacks.h"
#include "Output.h"
#include "PollOptions.h"
#include "RunStats.h"
#include "ValueCodec.h"
#include "VarFile.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <csignal>
#include <vector>
#include <memory>

class Display;
class SerialLink;
class SimProcess;

class PollSession
{
public:
    PollSession(const DriverApi &api, const PollOptions &options, const QList<PollVar> &vars, bool multiStation,
                Display *display);

    // Checks --write and --once against the variables; false (exit 2) with why.
    bool prepareRequests(QString *error);

    // Hands over ComInfo, the callbacks and the cyclic read list, then polls
    // until the duration ends, a stop is asked for or the port is lost.
    int run(SerialLink *link, SimProcess *sim, const QString &portText, volatile std::sig_atomic_t *stop);

private:
    struct VarState
    {
        PollVar def;
        int stationNo = 0;      // the one the driver uses
        QByteArray bytes;       // last bytes read from the cache
        QList<double> values;
        bool haveValue = false;
        int lastCode = -1;
        qint64 lastGoodMs = -1;
    };
    struct Request
    {
        enum Kind { Write, Once };
        enum State { Waiting, Queued, Ok, Failed };
        Kind kind = Write;
        State state = Waiting;
        int varIndex = 0;
        int ownerId = 0;
        QString valueText;      // writes
        EncodedValue encoded;   // writes
        int blocksLeft = 0;     // write requests the driver made of it
        int lastCode = -1;
    };
    // The variable an exchange served, as the driver names it.
    struct Served
    {
        int listKind = 100;
        int stationNo = 0;
        int dataType = 0;
        int regAddr = 0;
        int ownerKind = 0;
        int ownerId = 0;
        QString hostText;
    };

    void setUpDriver();
    void queueDueRequests();
    void queueWrite(Request &r);
    void queueOnce(Request &r);
    void pollOnce(SerialLink *link);
    void handleCallbacks();
    QList<int> matchingVars(const Served &served) const;
    Request *findRequest(Request::Kind kind, int ownerId);
    void refreshValue(int varIndex, const QString &listName);
    void finishRequest(Request &r, bool ok, int code, const QString &reason);
    void dropQueuedAfterFailure(const Served &served, int code);
    void reportUnfinished();
    void refreshDisplay();
    QList<VarRow> rows() const;
    QString heading() const;
    QJsonObject eventObject(const char *name) const;
    qint64 now() const { return clock_.elapsed(); }

    const DriverApi &api_;
    PollOptions options_;
    bool multiStation_;
    Display *display_;
    QList<VarState> vars_;
    QList<Request> requests_;
    ComInfo comInfo_;
    std::vector<std::unique_ptr<VarDefInfo>> definitions_;
    RunStats stats_;
    QElapsedTimer clock_;
    qint64 nextRefreshMs_ = 0;
    int intervalMs_ = 1000;
    int sequence_ = 0;
    int nextOwnerId_ = 1;
    QString portText_;
};

#endif
