// Counts of one poll run and the verdict on it: the exit code that tells a
// script whether the link worked and whether the requested writes got through.
#ifndef CORVALIN_HOST_RUNSTATS_H
#define CORVALIN_HOST_RUNSTATS_H

#include <QJsonObject>
#include <QString>

enum ExitCode {
    ExitOk = 0,
    ExitBadOption = 2,
    ExitBadVarFile = 3,
    ExitPort = 4,
    ExitLinkFailed = 5,
    ExitDriver = 6,
    ExitRequestFailed = 7,
    ExitBrokerRefused = 8
};

// What one DataCom result means to the host.
enum ExchangeOutcome {
    OutcomeRetrying, // code 0: the driver repeats the frame
    OutcomePartial,  // success, more frames of the request follow
    OutcomeDone,     // success, the request is complete
    OutcomeFailed    // the request was given up with a failure code
};

bool isSuccessCode(int code);
QString resultCodeText(int code);
QString outcomeName(ExchangeOutcome outcome);

// The counts of exchanges, bytes and passes are 64-bit: a line that runs
// for weeks passes 2^31 exchanges (at 115200 baud in about 50 days, sooner
// on a pseudo-terminal), and a noisy one 2^31 stale bytes in days.
struct RunStats
{
    qint64 exchanges = 0;
    qint64 successes = 0; // codes 1 and 100, every frame of a multi-frame request counted
    qint64 retries = 0;   // code 0
    qint64 failures = 0;  // requests given up
    int writesRequested = 0;
    int writesOk = 0;
    int writesUnanswered = 0; // of writesOk: sent where no reply is expected
    int writesFailed = 0;
    int onceRequested = 0;
    int onceOk = 0;
    int onceFailed = 0;
    qint64 staleBytes = 0; // discarded so that they could not pass for a reply
    int lineLosses = 0;    // times the port went away
    qint64 passes = 0;     // complete passes over the cyclic reads
    qint64 overruns = 0;   // passes longer than the --rate period
    qint64 lastSuccessMs = -1;
    qint64 lastTroubleMs = -1; // last retry or failure
    // The last exchange succeeded; the times above cannot tell, when a
    // retry falls in the millisecond of the success before it.
    bool lastOk = false;

    void record(ExchangeOutcome outcome, qint64 nowMs);
    int writesPending() const { return writesRequested - writesOk - writesFailed; }
    int oncePending() const { return onceRequested - onceOk - onceFailed; }
};

// Share of the exchanges that ended their request with a failure, 0..100.
double lossPercent(const RunStats &stats);

// A share in percent to one decimal, or as many more as it takes to read on
// its side of the limit (20.04 over a limit of 20 is "20.04", not "20.0").
QString percentText(double percent, double limit);

// ExitLinkFailed when no exchange succeeded, when the run ends in trouble
// with no success for windowMs, or when more than maxLossPercent of the
// exchanges were given up; ExitRequestFailed when a write or one-shot read
// failed or never finished; else ExitOk.
int runVerdict(const RunStats &stats, qint64 endMs, qint64 windowMs, double maxLossPercent = 100);
QString exitCodeText(int exitCode);

QJsonObject summaryJson(const RunStats &stats, qint64 durationMs, int exitCode);
QString summaryText(const RunStats &stats, qint64 durationMs, int exitCode);

#endif
