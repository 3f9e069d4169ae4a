// Cuts a byte stream from the serial line into request frames: a frame ends
// as soon as the last bytes collected form a valid frame of either variant,
// from the first of them, or from anywhere when it is a request the device
// acts on (requestKind), so that noise before a frame does not hide it; bytes
// that never become part of a frame are dropped.
#ifndef CORVALIN_SIM_FRAMEASSEMBLER_H
#define CORVALIN_SIM_FRAMEASSEMBLER_H

#include <QByteArray>
#include <QList>

#include <vector>

namespace Device {

class FrameAssembler
{
public:
    // A run longer than maxFrame bytes is dropped at once.
    explicit FrameAssembler(int maxFrame = 4096);

    // The frames completed by these bytes, in order; the rest is kept.
    QList<QByteArray> feed(const QByteArray &bytes);

    // Takes bytes from *data up to end until one completes a frame: then
    // stores the frame in *frame (reusing its storage), leaves *data just
    // after that byte and returns true. Returns false once all are taken.
    bool next(const char **data, const char *end, QByteArray *frame);

    // Bytes collected toward an unfinished frame.
    int pending() const { return m_size; }

    // Forgets the unfinished frame (after an idle gap) and returns its bytes.
    QByteArray dropPending();

    // Bytes dropped so far for running past maxFrame.
    quint64 overflowed() const { return m_overflowed; }
    // Bytes passed over because a frame started after them.
    quint64 skipped() const { return m_skipped; }

private:
    int frameStart() const;
    bool isFrameAt(int start) const;

    int m_maxFrame;
    // Room for the longest run, so that collecting bytes never allocates.
    std::vector<char> m_buffer;
    std::vector<unsigned> m_prefix; // m_prefix[i]: sum of the first i bytes
    int m_size;                     // bytes collected
    quint64 m_overflowed;
    quint64 m_skipped;
};

} // namespace Device

#endif
