// The latest state of every variable as the gateway publishes it. The poll
// thread reports reads; the publisher takes what changed. It holds one entry
// a variable, so a slow or absent broker gets the newest state, never a backlog.
#ifndef CORVALIN_HOST_MQTTVARTABLE_H
#define CORVALIN_HOST_MQTTVARTABLE_H

#include "MqttMessages.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <deque>
#include <mutex>
#include <vector>

class MqttVarTable
{
public:
    explicit MqttVarTable(int size);

    // A read covering the variable succeeded; bytes are the cache's, to see a change.
    // True when the variable has just begun to wait to be published.
    // quality: of the variable as a whole. One of several values read a
    // piece at a time is good only when all are; while one of them is stale
    // or bad so is the variable, with the code of that one (wallMs: of its
    // oldest good value, of now when one has none).
    bool readGood(int index, const QJsonValue &value, const QJsonValue &raw, const QString &unit,
                  const QByteArray &bytes, int code, const QString &codeText, qint64 wallMs,
                  Quality quality = Quality::Good);
    // A read covering it was given up: stale with a value, bad without, or
    // bad when some value of it was never read (neverRead).
    bool readFailed(int index, int code, const QString &codeText, qint64 wallMs, bool neverRead = false);

    // Every variable reported so far waits to be published again.
    void markAllDirty();
    // Up to max waiting variables, in the order they changed.
    QList<QPair<int, VarSample>> take(int max);
    bool anyDirty() const;
    int size() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry
    {
        VarSample sample;
        QByteArray bytes;
        bool haveValue = false;
        bool reported = false;
        bool dirty = false;
    };
    bool markDirty(Entry &e, int index);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::deque<int> order_;
};

#endif
