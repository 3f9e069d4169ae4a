// What the gateway puts on the broker and takes from it: a variable's state as
// JSON, the gateway's status, a write request's payload and its outcome.
#ifndef CORVALIN_HOST_MQTTMESSAGES_H
#define CORVALIN_HOST_MQTTMESSAGES_H

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

enum class Quality {
    Good,
    Stale,
    Bad
};
QString qualityName(Quality quality);

// One variable as subscribers see it.
struct VarSample
{
    QJsonValue value; // engineering value (number, or array for several); null without a value
    QJsonValue raw;   // the device's value
    QString unit;     // empty: none
    int code = -1;    // last result code of a read that covered it
    QString codeText;
    Quality quality = Quality::Bad;
    qint64 timeMs = 0; // wall clock: the last good read, or the failure when there never was one
};

// "2026-12-30T08:01:02.345Z"
QString wallClockText(qint64 msSinceEpoch);

QByteArray valueMessage(const VarSample &sample);

// status: online with the link's figures, or offline (the will, or a clean stop with a reason).
QByteArray onlineMessage(const QJsonObject &link, bool writes, qint64 timeMs);
QByteArray offlineMessage(const QString &reason, qint64 timeMs);

// A write request's payload: {"value": X} or the bare value.
struct SetPayload
{
    bool ok = false;
    QString valueText; // as --write would take it
    QString error;
};
SetPayload parseSetPayload(const QByteArray &payload);

// How a write request ended.
struct WriteOutcome
{
    enum Kind {
        Acknowledged,
        Sent, // to station 0 in variant B: no device answers it
        Failed,
        Refused
    };
    Kind kind = Refused;
    QString var;
    QString valueText;
    int code = -1;          // the driver's result code; -1 when it never got there
    QString reason;         // Failed and Refused
    bool duplicate = false; // the request had been received before: not applied again
    qint64 timeMs = 0;
};
QString outcomeKindName(WriteOutcome::Kind kind);
QByteArray resultMessage(const WriteOutcome &outcome);

#endif
