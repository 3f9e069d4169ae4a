// The device's words as JSON, for corvalin-sim --state-out (and readable
// again by --init).
#ifndef CORVALIN_SIM_DEVICESTATE_H
#define CORVALIN_SIM_DEVICESTATE_H

#include <QJsonObject>

namespace Device {

class DeviceModel;

// {"stations": [{"station": 1, "D": {"0100": 5, ...}, "W": {...}}, ...]}:
// every non-zero word, addresses as 4-digit hex, values as unsigned numbers.
QJsonObject deviceStateJson(const DeviceModel &model);

} // namespace Device

#endif
