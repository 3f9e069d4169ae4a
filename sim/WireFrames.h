// What makes a byte run a request frame the device accepts, and the byte
// sums that close request and reply frames.
#ifndef CORVALIN_SIM_WIREFRAMES_H
#define CORVALIN_SIM_WIREFRAMES_H

#include <QByteArray>

namespace Device {

enum FrameKind {
    NotAFrame,
    FrameA,
    FrameB
};

// Low 8 bits of the sum of bytes [from, to) taken unsigned.
quint8 byteSum(const char *bytes, int from, int to);

// Variant A: 10 or 12 bytes, byte 0 = length - 2, last byte = sum of the others.
// Variant B: at least 22 bytes, byte 0 = length (low 8 bits), last byte = sum
// of the others; a read (byte 2 = 0) is exactly 22 bytes.
FrameKind frameKind(const QByteArray &bytes);
FrameKind frameKind(const char *bytes, int size);

} // namespace Device

#endif
