#include "FrameAssembler.h"

#include "WireFrames.h"

namespace Device {

FrameAssembler::FrameAssembler(int maxFrame)
    : m_maxFrame(maxFrame), m_sum(0), m_overflowed(0)
{
}

QList<QByteArray> FrameAssembler::feed(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    for (char c : bytes) {
        // Only a byte equal to the sum of those before it can close a frame.
        const bool closes = quint8(m_sum) == quint8(c);
        m_buffer.append(c);
        m_sum += quint8(c);
        if (closes && frameKind(m_buffer) != NotAFrame) {
            frames.append(m_buffer);
            m_buffer.clear();
            m_sum = 0;
        } else if (m_buffer.size() > m_maxFrame) {
            m_overflowed += quint64(m_buffer.size());
            m_buffer.clear();
            m_sum = 0;
        }
    }
    return frames;
}

QByteArray FrameAssembler::dropPending()
{
    const QByteArray dropped = m_buffer;
    m_buffer.clear();
    m_sum = 0;
    return dropped;
}

} // namespace Device
