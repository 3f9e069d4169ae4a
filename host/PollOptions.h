// The poll tool's command line: every setting of a run, read and checked by
// QCommandLineParser; nothing here touches a port or the driver.
#ifndef CORVALIN_HOST_POLLOPTIONS_H
#define CORVALIN_HOST_POLLOPTIONS_H

#include "EngineeringValue.h"
#include "MqttSettings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct PollOptions
{
    QString varsFile;
    QString driverPath; // empty: <exe dir>/../lib/libCorvalin.so
    QString port;       // empty: start the simulator
    QString simPath;    // empty: <exe dir>/corvalin-sim
    QStringList simArgs;

    int baud = 9600;
    char parity = 'N'; // N, E or O
    int dataBits = 8;
    QString stopBits = "1"; // 1, 1.5 or 2
    int timeoutMs = 200;
    bool timeoutGiven = false; // --timeout on the command line: used as it is
    int idleGapMs = 20;
    bool checkEcho = false; // drop replies whose header does not repeat the request
    bool reopen = false;    // a lost port is opened again, with backoff

    int blockLen = 16;
    int stationNo = 1;
    int retryLimit = 2;
    bool multiStation = false;
    int variant = 0; // 0 A, 1 B
    int linkId = 0;

    QList<QPair<QString, QString>> writes; // name, value text
    bool force = false;                    // send float writes the device would store as another value
    double writeAtSec = 0;
    QStringList onces;
    double onceAtSec = 0;

    double durationSec = 0; // 0: until stopped
    int exchangeCount = 0;  // 0: no limit
    double linkWindowSec = 3;
    double maxLossPercent = 20; // failed share of exchanges above which the link failed
    int intervalMs = -1;        // -1: 250 on a terminal, else 1000
    bool trace = false;
    bool json = false;
    bool plain = false;

    int rateMs = 0;                        // one pass over the cyclic reads per period; 0: as fast as the line allows
    int scans = 0;                         // stop after this many complete passes; 0: no limit
    ValueFormat format = ValueFormat::Dec; // for variables without their own
    bool isoTimestamps = false;            // plain lines and the table show wall-clock time
    QString csvFile;
    double statsEverySec = 0; // 0: statistics only in the summary
    bool rs485 = false;
    int rtsDelayBeforeMs = 0;
    int rtsDelayAfterMs = 0;
    double writeEverySec = 0; // 0: the writes go once
    QString capturePath;      // empty: no capture
    double captureMaxMb = 0;  // 0: one file
    MqttSettings mqtt;        // --mqtt and its companions
    QString http;             // --http [ADDR:]PORT; empty: no web panel
    bool httpWrites = false;

    // The reply timeout of one frame: --timeout as given; by default at least
    // what the frame and its reply take on the line, plus 100 ms for the
    // device, so that a slow line is not cut short (at 1200 baud a word read
    // takes 190 ms of the default 200).
    int replyTimeoutMs(int frameBytes, int replyLen) const;
};

struct OptionsResult
{
    enum Status {
        Run,
        Help,
        Version,
        Error
    };
    Status status = Error;
    QString error;
    QString helpText; // for Help
    PollOptions options;
};

// args includes the program name, as QCoreApplication::arguments() gives it.
OptionsResult parsePollOptions(const QStringList &args);

#endif
