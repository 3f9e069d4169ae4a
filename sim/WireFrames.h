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

// Variant A command codes the device knows.
enum CommandA {
    ReadD1 = 0xB004,
    ReadD2 = 0xB005,
    ReadW1 = 0xB008,
    ReadW2 = 0xB009,
    WriteD1 = 0x9004,
    WriteD2 = 0x9005,
    WriteW1 = 0x9008,
    WriteW2 = 0x9009,
    MaskedWrite = 0x5C00
};

// Low 8 bits of the sum of bytes [from, to) taken unsigned.
quint8 byteSum(const char *bytes, int from, int to);

// Variant A: 10 or 12 bytes, byte 0 = length - 2, last byte = sum of the others.
// Variant B: at least 22 bytes, byte 0 = length (low 8 bits), last byte = sum
// of the others; a read (byte 2 = 0) is exactly 22 bytes.
FrameKind frameKind(const QByteArray &bytes);
FrameKind frameKind(const char *bytes, int size);

// The kind of a frame the device acts on, NotAFrame for any other: a variant A
// read (10 bytes, the station field + 1 at bytes 5, 6), one-word write
// (10 bytes), two-word or masked write (12 bytes); a variant B read (22 bytes)
// or write of a data type 0..5. Every one of them is answered, but for a
// variant B write to station 0, which is applied in silence.
FrameKind requestKind(const char *bytes, int size);

} // namespace Device

#endif
