#include "FrameAssembler.h"

#include "WireFrames.h"

namespace Device {

namespace {

const int ShortestFrame = 10;
const int ShortestFrameB = 22;

} // namespace

FrameAssembler::FrameAssembler(int maxFrame) : m_maxFrame(maxFrame), m_overflowed(0), m_skipped(0)
{
    m_prefix.push_back(0);
}

void FrameAssembler::clear()
{
    m_buffer.clear();
    m_prefix.assign(1, 0);
}

// The earliest start from which the bytes up to the last one form a frame, or
// -1. Cheap tests first: the length byte and the sum, then the full check.
int FrameAssembler::frameStart() const
{
    const int n = m_buffer.size();
    const quint8 last = quint8(m_buffer.at(n - 1));
    for (int start = 0; start + ShortestFrame <= n; ++start) {
        const int length = n - start;
        const quint8 lengthByte = quint8(m_buffer.at(start));
        const bool shapeA = (length == 10 || length == 12) && lengthByte == length - 2;
        const bool shapeB = length >= ShortestFrameB && lengthByte == quint8(length);
        if (!shapeA && !shapeB)
            continue;
        if (quint8(m_prefix[size_t(n - 1)] - m_prefix[size_t(start)]) != last)
            continue;
        if (frameKind(m_buffer.mid(start)) != NotAFrame)
            return start;
    }
    return -1;
}

QList<QByteArray> FrameAssembler::feed(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    for (char c : bytes) {
        m_buffer.append(c);
        m_prefix.push_back(m_prefix.back() + quint8(c));
        const int start = m_buffer.size() >= ShortestFrame ? frameStart() : -1;
        if (start >= 0) {
            m_skipped += quint64(start);
            frames.append(m_buffer.mid(start));
            clear();
        } else if (m_buffer.size() > m_maxFrame) {
            m_overflowed += quint64(m_buffer.size());
            clear();
        }
    }
    return frames;
}

QByteArray FrameAssembler::dropPending()
{
    const QByteArray dropped = m_buffer;
    clear();
    return dropped;
}

} // namespace Device
