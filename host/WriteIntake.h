// Writes that arrive from the broker: checked as --write checks them, kept
// from being applied twice (a QoS 1 message can arrive more than once, so a
// request is known by its correlation data), and handed to the poll thread
// through a short queue it drains without waiting.
#ifndef CORVALIN_HOST_WRITEINTAKE_H
#define CORVALIN_HOST_WRITEINTAKE_H

#include "MqttMessages.h"
#include "ValueCodec.h"
#include "VarFile.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>

// A checked write on its way to the driver.
struct WriteOrder
{
    quint64 serial = 0;
    int varIndex = 0;
    QString var;
    QString valueText;
    EncodedValue encoded;
    QByteArray correlation;
};

// The same checks as --write: a writable variable and an engineering value
// that some raw value of its type gives. The encoded value, or why not (in error).
EncodedValue checkWrite(const PollVar &var, const QString &valueText, ValueFormat defaultFormat = ValueFormat::Dec);

class WriteIntake
{
public:
    // A request's payload is a value, in JSON or bare: anything longer is refused unread.
    static const int MaxSetPayloadBytes = 4096;
    // A request's correlation data names it (a UUID is 16 bytes, or 36 as
    // text); it is remembered with the request, so anything longer is refused.
    static const int MaxCorrelationBytes = 1024;

    enum Verdict {
        Accepted,    // queued for the poll thread
        Refused,     // *outcome says why
        Repeated,    // seen before and finished: *outcome is its result again
        RepeatedOpen // seen before, still under way: nothing to say yet
    };

    // maxOpen: writes accepted and not finished; remember: requests kept for spotting repeats.
    WriteIntake(const PollVarList &vars, int maxOpen = 64, int remember = 4096,
                ValueFormat defaultFormat = ValueFormat::Dec);

    // A message on <prefix>/<name>/set (any thread).
    Verdict receive(const QString &name, const QByteArray &payload, const QByteArray &correlation, bool retained,
                    qint64 wallMs, WriteOutcome *outcome);

    // The orders waiting; empty at once when another thread holds the queue.
    QList<WriteOrder> take();
    bool waiting() const { return waiting_.load(std::memory_order_relaxed); }

    // The run is ending: the orders no one took, and every later request is
    // refused as arriving too late.
    QList<WriteOrder> close();

    // How an order ended; the result to publish.
    WriteOutcome finish(const WriteOrder &order, WriteOutcome::Kind kind, int code, const QString &reason,
                        qint64 wallMs);

private:
    struct Seen
    {
        bool done = false;
        WriteOutcome outcome;
    };
    static QByteArray keyOf(const QString &name, const QByteArray &correlation);
    void remember(const QByteArray &key, const Seen &seen);

    PollVarList vars_;
    QHash<QString, int> index_;
    const int maxOpen_;
    const ValueFormat defaultFormat_;
    const int remember_;
    mutable std::mutex mutex_;
    std::deque<WriteOrder> queue_;
    QHash<QByteArray, Seen> seen_;
    std::deque<QByteArray> seenOrder_;
    int open_ = 0;
    bool closed_ = false;
    quint64 nextSerial_ = 1;
    std::atomic<bool> waiting_{false};
};

#endif
