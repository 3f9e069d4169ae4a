#include "LifeSignals.h"

#include "DeviceModel.h"

#include <cmath>

namespace Device {

LifeSignals::LifeSignals(DeviceModel &model, const LifeSite &counter, const LifeSite &wave)
    : m_model(model)
    , m_counter(counter)
    , m_wave(wave)
    , m_seconds(0)
{
    advance(0);
}

float LifeSignals::waveAt(qint64 elapsedMs)
{
    const double t = double(elapsedMs) / 1000.0;
    const double v = 50.0 + 50.0 * std::sin(2.0 * M_PI * t / 60.0);
    // One decimal: a fraction part of one digit reads back exactly.
    return float(std::round(v * 10.0) / 10.0);
}

void LifeSignals::advance(qint64 elapsedMs)
{
    const qint64 seconds = elapsedMs / 1000;
    if (m_counter.enabled && seconds > m_seconds) {
        const quint16 now = m_model.value16(m_counter.station, 1, m_counter.address);
        m_model.setValue16(m_counter.station, 1, m_counter.address, quint16(now + (seconds - m_seconds)));
    }
    m_seconds = seconds;
    if (m_wave.enabled)
        m_model.setFloat(m_wave.station, m_wave.address, waveAt(elapsedMs));
}

} // namespace Device
