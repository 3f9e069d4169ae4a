#include "ClockWords.h"

#include "DeviceModel.h"

namespace Device {

ClockWords::ClockWords(DeviceModel &model, const ClockSite &site) : m_model(model), m_site(site) {}

void ClockWords::advance(qint64 wallMs)
{
    if (!m_site.enabled)
        return;
    const quint32 value = stamp(wallMs);
    for (int i = 0; i < m_site.count; ++i)
        m_model.setValue32(m_site.station, 2, quint16(m_site.address + 2 * i), value);
}

} // namespace Device
