// Values that hold the time of their own last change, for measuring how long
// a change on the device takes to reach a host's consumers: COUNT 32-bit D
// values (type 2) from an address on, each the wall clock in milliseconds
// since the epoch modulo 2^31 when it last changed.
#ifndef CORVALIN_SIM_CLOCKWORDS_H
#define CORVALIN_SIM_CLOCKWORDS_H

#include <QtGlobal>

namespace Device {

class DeviceModel;

struct ClockSite
{
    bool enabled = false;
    int station = 1;
    quint16 address = 0;
    int count = 0; // values at address, address + 2, ...
};

class ClockWords
{
public:
    ClockWords(DeviceModel &model, const ClockSite &site);

    // Sets every value to the time given (ms since the epoch).
    void advance(qint64 wallMs);

    static quint32 stamp(qint64 wallMs) { return quint32(wallMs & 0x7FFFFFFF); }

private:
    DeviceModel &m_model;
    ClockSite m_site;
};

} // namespace Device

#endif
