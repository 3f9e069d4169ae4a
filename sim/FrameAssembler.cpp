#include "FrameAssembler.h"

#include "WireFrames.h"

#include <cstring>

namespace Device {

namespace {

const int ShortestFrame = 10;
const int ShortestFrameB = 22;

// Whether a variant B write of n bytes is only the start of a longer one: its
// count asks for more value bytes (two a unit, as the driver sends them) and
// its length byte, the low 8 bits of the whole length, names that length too.
// The first bytes of a write longer than 255 bytes, up to the length its
// length byte names, can sum right; taken there, the device would apply the
// first units and acknowledge the whole write.
bool moreToCome(const char *bytes, int n)
{
    if (quint8(bytes[2]) != 1)
        return false;
    const int count = quint8(bytes[11]) << 8 | quint8(bytes[12]);
    const int whole = ShortestFrameB + 2 * count;
    return whole > n && quint8(whole) == quint8(bytes[0]);
}

} // namespace

FrameAssembler::FrameAssembler(int maxFrame)
    : m_maxFrame(maxFrame)
    , m_buffer(size_t(maxFrame) + 1)
    , m_prefix(size_t(maxFrame) + 2, 0)
    , m_size(0)
    , m_overflowed(0)
    , m_skipped(0)
{}

// Whether the bytes from start to the last one form a frame. The sum first,
// from the running sums, then the full check. A frame that starts inside the
// run must be one the device acts on: the bytes of a longer frame from the
// run's start can form a frame of the other length that no device answers
// (bytes 1 to 10 of a 12-byte write to stations 128 to 143 do now and then,
// and then always, as the write is repeated), which would cut that frame up.
bool FrameAssembler::isFrameAt(int start) const
{
    const int n = m_size;
    if (quint8(m_prefix[size_t(n - 1)] - m_prefix[size_t(start)]) != quint8(m_buffer[size_t(n - 1)]))
        return false;
    const char *bytes = m_buffer.data() + start;
    const FrameKind kind = start == 0 ? frameKind(bytes, n - start) : requestKind(bytes, n - start);
    return kind != NotAFrame && !(kind == FrameB && moreToCome(bytes, n - start));
}

// The earliest start from which the bytes up to the last one form a frame, or
// -1. Only starts whose length byte fits the length up to here can be one:
// every start far enough back for variant B (length >= 22, the length byte
// its low 8 bits), then the two lengths of variant A (12 and 10 bytes, the
// length byte the length - 2); the lengths between fit neither.
int FrameAssembler::frameStart() const
{
    const int n = m_size;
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
    char *buffer = m_buffer.data();
    unsigned *prefix = m_prefix.data();
    int n = m_size;
    while (p < end) {
        const char c = *p++;
        buffer[n] = c;
        prefix[n + 1] = prefix[n] + quint8(c);
        ++n;
        if (n >= ShortestFrame) {
            m_size = n;
            const int start = frameStart();
            if (start >= 0) {
                const int length = n - start;
                m_skipped += quint64(start);
                // Same size: the storage is reused when nothing else shares it.
                frame->resize(length);
                std::memcpy(frame->data(), buffer + start, size_t(length));
                m_size = 0;
                *data = p;
                return true;
            }
        }
        if (n > m_maxFrame) {
            m_overflowed += quint64(n);
            n = 0;
        }
    }
    m_size = n;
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
    const QByteArray dropped(m_buffer.data(), m_size);
    m_size = 0;
    return dropped;
}

} // namespace Device
