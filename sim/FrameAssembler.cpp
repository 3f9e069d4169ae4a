#include "FrameAssembler.h"

#include "WireFrames.h"

#include <cstring>

namespace Device {

namespace {

const int ShortestFrame = 10;
const int ShortestFrameB = 22;

} // namespace

FrameAssembler::FrameAssembler(int maxFrame) : m_maxFrame(maxFrame), m_overflowed(0), m_skipped(0)
{
    // Room for the longest run, so that collecting bytes never allocates.
    m_buffer.reserve(size_t(maxFrame) + 1);
    m_prefix.reserve(size_t(maxFrame) + 2);
    m_prefix.push_back(0);
}

void FrameAssembler::clear()
{
    m_buffer.clear();
    m_prefix.resize(1);
}

// Whether the bytes from start to the last one form a frame. The sum first,
// from the running sums, then the full check.
bool FrameAssembler::isFrameAt(int start) const
{
    const int n = int(m_buffer.size());
    if (quint8(m_prefix[size_t(n - 1)] - m_prefix[size_t(start)]) != quint8(m_buffer[size_t(n - 1)]))
        return false;
    return frameKind(m_buffer.data() + start, n - start) != NotAFrame;
}

// The earliest start from which the bytes up to the last one form a frame, or
// -1. Only starts whose length byte fits the length up to here can be one:
// every start far enough back for variant B (length >= 22, the length byte
// its low 8 bits), then the two lengths of variant A (12 and 10 bytes, the
// length byte the length - 2); the lengths between fit neither.
int FrameAssembler::frameStart() const
{
    const int n = int(m_buffer.size());
    const char *bytes = m_buffer.data();
    for (int start = 0; start + ShortestFrameB <= n; ++start) {
        if (quint8(bytes[start]) == quint8(n - start) && isFrameAt(start))
            return start;
    }
    if (n >= 12 && quint8(bytes[n - 12]) == 10 && isFrameAt(n - 12))
        return n - 12;
    if (quint8(bytes[n - 10]) == 8 && isFrameAt(n - 10))
        return n - 10;
    return -1;
}

bool FrameAssembler::next(const char **data, const char *end, QByteArray *frame)
{
    const char *p = *data;
    while (p < end) {
        const char c = *p++;
        m_buffer.push_back(c);
        m_prefix.push_back(m_prefix.back() + quint8(c));
        const int start = int(m_buffer.size()) >= ShortestFrame ? frameStart() : -1;
        if (start >= 0) {
            const int length = int(m_buffer.size()) - start;
            m_skipped += quint64(start);
            // Same size: the storage is reused when nothing else shares it.
            frame->resize(length);
            std::memcpy(frame->data(), m_buffer.data() + start, size_t(length));
            clear();
            *data = p;
            return true;
        }
        if (int(m_buffer.size()) > m_maxFrame) {
            m_overflowed += quint64(m_buffer.size());
            clear();
        }
    }
    *data = p;
    return false;
}

QList<QByteArray> FrameAssembler::feed(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    QByteArray frame;
    while (next(&p, end, &frame)) {
        frames.append(frame);
        frame = QByteArray();
    }
    return frames;
}

QByteArray FrameAssembler::dropPending()
{
    const QByteArray dropped(m_buffer.data(), int(m_buffer.size()));
    clear();
    return dropped;
}

} // namespace Device
