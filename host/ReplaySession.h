// corvalin-replay's work: a field trace checked whole (every part, against
// its sidecar), then read again as it is replayed, a fresh driver given the recorded setup, the recorded
// replies served in order, and each request the driver builds compared with
// the one on record.
#ifndef CORVALIN_HOST_REPLAYSESSION_H
#define CORVALIN_HOST_REPLAYSESSION_H

#include "CaptureReader.h"
#include "CaptureSetup.h"
#include "DriverLibrary.h"
#include "EngineeringValue.h"
#include "ReadCoverage.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

struct ReplayOptions
{
    QString capturePath;
    quint32 until = 0; // 0: every exchange
    bool trace = false;
    bool json = false;
};

enum ReplayExit {
    ReplayIdentical = 0,
    ReplayDiverged = 1,
    ReplayBadInput = 2
};

// The trace as the replay needs it: the setup, and the files that hold
// exchanges 1 to last, read again as they are replayed.
struct LoadedTrace
{
    Capture::Setup setup;
    QStringList files;
    QStringList parts; // every file of the capture: the calls beside them are read again as they are made
    quint32 calls = 0; // the session's host calls that the capture holds
    quint32 last = 0;
    QStringList notes; // what the reader should know (a cut-off end, say)
    QString error;     // empty when the trace can be replayed
};

// Reads FILE, its sidecar and the earlier parts the sidecar names, holding
// one exchange at a time. until, when not 0, is how far the replay will go:
// a fault after it is only a note.
LoadedTrace loadTrace(const QString &path, quint32 until);

class ReplaySession
{
public:
    // Text lines (or JSON objects with --json) go to out.
    ReplaySession(const DriverApi &api, const ReplayOptions &options,
                  std::function<void(const QString &text, const QJsonObject &json)> out);

    int run(const LoadedTrace &trace);
    // Why run gave ReplayBadInput: a file that changed after loadTrace read it.
    QString error() const { return error_; }

private:
    void setUp(const Capture::Setup &setup);
    // The calls made before the exchange, read on from calls; false when the
    // calls files changed after loadTrace read them.
    bool applyCalls(Capture::CallReader &calls, quint32 exchange);
    // The values an exchange the driver took fetched, as the run marked them
    // read, and what the cache held of their variables then.
    void markRead(int listKind, int stationNo, int dataType, int regAddr, int frameIndex);
    void printValues(const Capture::Setup &setup, QJsonObject *summary);
    // How the run showed each variable of its file, by name.
    QHash<QString, ValueView> viewsOf(const Capture::Setup &setup) const;

    const DriverApi &api_;
    ReplayOptions options_;
    std::function<void(const QString &, const QJsonObject &)> out_;
    ComInfo com_;
    int variant_ = 0;
    CoverageIndex coverage_;              // over the cyclic definitions
    std::vector<std::vector<char>> read_; // per definition, per value: fetched
    QList<Capture::SetupVar> vars_;
    QList<QByteArray> lastRead_; // per definition: the cache after its last read
    Capture::HostCall nextCall_; // read, and made before a later exchange
    bool haveNextCall_ = false;
    QString error_;
};

#endif
