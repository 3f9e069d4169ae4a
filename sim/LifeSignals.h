// Values that change by themselves so a host sees a live device: a 16-bit
// counter that counts seconds and a float that follows a slow sine.
#ifndef CORVALIN_SIM_LIFESIGNALS_H
#define CORVALIN_SIM_LIFESIGNALS_H

#include <QtGlobal>

namespace Device {

class DeviceModel;

struct LifeSite
{
    bool enabled = false;
    int station = 1;
    quint16 address = 0;
};

class LifeSignals
{
public:
    // The counter is a D word (type 1); the wave a float (type 5, two D words).
    LifeSignals(DeviceModel &model, const LifeSite &counter, const LifeSite &wave);

    // Brings the values up to elapsedMs since start. The counter adds one to
    // the word for every whole second passed (a host's write to it stays and is
    // counted on from); the wave is 50 + 50 sin(2 pi t / 60 s), one decimal.
    void advance(qint64 elapsedMs);

    // The wave's value at a time, one decimal.
    static float waveAt(qint64 elapsedMs);

private:
    DeviceModel &m_model;
    LifeSite m_counter;
    LifeSite m_wave;
    qint64 m_seconds;
};

} // namespace Device

#endif
