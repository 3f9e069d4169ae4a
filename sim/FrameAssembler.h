// Cuts a byte stream from the serial line into request frames: a frame ends
// as soon as the bytes collected form a valid frame of either variant; bytes
// that never do are dropped by the caller after an idle gap.
#ifndef CORVALIN_SIM_FRAMEASSEMBLER_H
#define CORVALIN_SIM_FRAMEASSEMBLER_H

#include <QByteArray>
#include <QList>

namespace Device {

class FrameAssembler
{
public:
    // A run longer than maxFrame bytes is dropped at once.
    explicit FrameAssembler(int maxFrame = 4096);

    // The frames completed by these bytes, in order; the rest is kept.
    QList<QByteArray> feed(const QByteArray &bytes);

    // Bytes collected toward an unfinished frame.
    int pending() const { return m_buffer.size(); }

    // Forgets the unfinished frame (after an idle gap) and returns its bytes.
    QByteArray dropPending();

    // Bytes dropped so far for running past maxFrame.
    quint64 overflowed() const { return m_overflowed; }

private:
    int m_maxFrame;
    QByteArray m_buffer;
    unsigned m_sum;   // sum of the bytes in m_buffer
    quint64 m_overflowed;
};

} // namespace Device

#endif
