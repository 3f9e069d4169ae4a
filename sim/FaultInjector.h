// Line faults that corvalin-sim puts on its replies, drawn from a seeded
// generator so that a run can be repeated exactly.
#ifndef CORVALIN_SIM_FAULTINJECTOR_H
#define CORVALIN_SIM_FAULTINJECTOR_H

#include <QByteArray>
#include <mutex>
#include <random>

namespace Device {

// Chances per reply, 0..1.
struct FaultRates
{
    double drop = 0;     // send nothing
    double corrupt = 0;  // flip every bit of the last byte (a wrong checksum)
    double truncate = 0; // send only the first 0..L-1 bytes
    double delay = 0;    // send delayMs late
    int delayMs = 0;

    bool any() const { return drop > 0 || corrupt > 0 || truncate > 0 || delay > 0; }
};

struct FaultCounts
{
    quint64 drop = 0;
    quint64 corrupt = 0;
    quint64 truncate = 0;
    quint64 delay = 0;
};

// What to send for one reply.
struct ReplyPlan
{
    QByteArray bytes; // empty when dropped
    bool dropped = false;
    int delayMs = 0;
};

class FaultInjector
{
public:
    FaultInjector(const FaultRates &rates, quint32 seed);

    // Every reply takes the same number of draws, whatever the outcome, so a
    // seed gives the same faults for the same sequence of replies.
    ReplyPlan plan(const QByteArray &reply);

    // Thread-safe: the web panel reads and changes the rates while it serves.
    FaultCounts counts() const;
    FaultRates rates() const;
    void setRates(const FaultRates &rates);

private:
    double draw();

    mutable std::mutex m_mutex;
    FaultRates m_rates;
    std::mt19937 m_rng;
    FaultCounts m_counts;
};

} // namespace Device

#endif
