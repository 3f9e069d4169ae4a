#include "FaultInjector.h"

namespace Device {

namespace {

const int DrawsPerReply = 5;

} // namespace

FaultInjector::FaultInjector(const FaultRates &rates, quint32 seed) : m_rates(rates), m_rng(seed) {}

double FaultInjector::draw()
{
    // Not std::uniform_real_distribution: its output is left to the library.
    return double(m_rng()) / 4294967296.0;
}

FaultCounts FaultInjector::counts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

FaultRates FaultInjector::rates() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rates;
}

void FaultInjector::setRates(const FaultRates &rates)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rates = rates;
}

ReplyPlan FaultInjector::plan(const QByteArray &reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReplyPlan out;
    if (!m_rates.any()) {
        // No draw can make a fault: pass over them, so that the faults after
        // the rates change are the same as if they had been drawn.
        m_rng.discard(DrawsPerReply);
        out.bytes = reply;
        return out;
    }
    const double dropDraw = draw();
    const double corruptDraw = draw();
    const double truncateDraw = draw();
    const double cutDraw = draw();
    const double delayDraw = draw();

    if (dropDraw < m_rates.drop) {
        out.dropped = true;
        ++m_counts.drop;
        return out;
    }
    out.bytes = reply;
    // A fault is counted only when it shows on the line: a cut takes the
    // last byte with it, so a reply cut short is not also a corrupted one,
    // and one cut to nothing is not a late one.
    const bool cut = truncateDraw < m_rates.truncate && !out.bytes.isEmpty();
    if (corruptDraw < m_rates.corrupt && !out.bytes.isEmpty() && !cut) {
        out.bytes[out.bytes.size() - 1] = char(~quint8(out.bytes[out.bytes.size() - 1]));
        ++m_counts.corrupt;
    }
    if (cut) {
        out.bytes.truncate(int(cutDraw * out.bytes.size())); // 0 .. L-1 bytes
        ++m_counts.truncate;
    }
    if (delayDraw < m_rates.delay && !out.bytes.isEmpty()) {
        out.delayMs = m_rates.delayMs;
        ++m_counts.delay;
    }
    return out;
}

} // namespace Device
