/*
 * Keeps the newest sample of each variable and a queue of the indexes that wait to be published.
 * Reads and failures update an entry and queue it only when subscribers would see a difference;
 * take() empties the queue in order and copies out the samples as they are by then. One mutex
 * guards entries and queue, and the number of entries is fixed at construction.
 */
#include "MqttVarTable.h"

MqttVarTable::MqttVarTable(int size) : entries_(size > 0 ? size : 0) {}

// The caller holds the mutex. The dirty flag is set exactly while the index is in the queue, so an
// index stands there once, and a further change keeps its place and returns false.
bool MqttVarTable::markDirty(Entry &e, int index)
{
    e.reported = true;
    if (e.dirty)
        return false;
    e.dirty = true;
    order_.push_back(index);
    return true;
}

bool MqttVarTable::readGood(int index, const QJsonValue &value, const QJsonValue &raw, const QString &unit,
                            const QByteArray &bytes, int code, const QString &codeText, qint64 wallMs, Quality quality)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= size())
        return false;
    Entry &e = entries_[index];
    // A new code alone is no change while the quality is good, but it is for a stale or bad value.
    const bool changed = !e.reported || !e.haveValue || bytes != e.bytes || e.sample.quality != quality
        || (quality != Quality::Good && code != e.sample.code);
    // Kept current even when nothing is queued, so the next heartbeat carries the latest read
    // time.
    e.sample.code = code;
    e.sample.codeText = codeText;
    e.sample.timeMs = wallMs;
    if (changed) {
        e.sample.value = value;
        e.sample.raw = raw;
        e.sample.unit = unit;
        e.sample.quality = quality;
        e.bytes = bytes;
        e.haveValue = true;
        return markDirty(e, index);
    }
    return false;
}

bool MqttVarTable::readFailed(int index, int code, const QString &codeText, qint64 wallMs, bool neverRead)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= size())
        return false;
    Entry &e = entries_[index];
    const Quality quality = e.haveValue && !neverRead ? Quality::Stale : Quality::Bad;
    const bool changed = !e.reported || quality != e.sample.quality || code != e.sample.code;
    if (!changed)
        return false;
    e.sample.quality = quality;
    e.sample.code = code;
    e.sample.codeText = codeText;
    // A stale value keeps the time it was read; a bad one says when it failed.
    if (quality == Quality::Bad)
        e.sample.timeMs = wallMs;
    return markDirty(e, index);
}

void MqttVarTable::markAllDirty()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < size(); ++i) {
        Entry &e = entries_[i];
        if (e.reported && !e.dirty) {
            e.dirty = true;
            order_.push_back(i);
        }
    }
}

QList<QPair<int, VarSample>> MqttVarTable::take(int max)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<QPair<int, VarSample>> out;
    while (!order_.empty() && out.size() < max) {
        const int i = order_.front();
        order_.pop_front();
        // Cleared under the same lock as the copy, so a later change queues the variable again.
        entries_[i].dirty = false;
        out.append(qMakePair(i, entries_[i].sample));
    }
    return out;
}

bool MqttVarTable::anyDirty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !order_.empty();
}
