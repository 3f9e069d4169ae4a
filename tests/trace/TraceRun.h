// What the field-trace tests share: a poll run against the simulator with a
// capture, the simulator's own log of the line, tshark with the dissector,
// and corvalin-replay, each a separate program bounded in time.
#ifndef CORVALIN_TESTS_TRACERUN_H
#define CORVALIN_TESTS_TRACERUN_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

extern const char *const TraceVariables;
extern const char *const TraceDevice;

struct PollRun
{
    int exitCode = -1;
    QList<QJsonObject> events;   // the host's JSON lines
    QList<QByteArray> simRx;     // frames the simulator received, in order
    QList<QByteArray> simTx;     // replies it sent, in order
    QList<QByteArray> corrupted; // replies it sent with an inverted checksum
    QString pcap;

    QList<QJsonObject> all(const QString &event) const;
};

// Writes a file into dir.
QString writeFile(const QTemporaryDir &dir, const char *name, const QByteArray &content);

// corvalin-poll --capture dir/NAME.pcap with the variables and device above,
// --json --trace, and the simulator logging every frame.
PollRun capturedPoll(const QTemporaryDir &dir, const char *name, const QStringList &args, const QString &simArgs,
                     const char *variables = TraceVariables);

struct Program
{
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

Program runProgram(const QString &path, const QStringList &args, int timeoutMs = 60000);
Program replay(const QStringList &args);

// tshark with the dissector: one row per frame, a column per field (bytes
// fields as lower-case hex without separators, repeated fields joined by ",").
// When tshark fails (an unknown field or filter, say) the one row says so.
QList<QStringList> tsharkFields(const QString &pcap, const QStringList &fields, const QString &filter = QString());

QByteArray fromHex(const QString &text);

#endif
