// The device's status bits, which bit variables name by number: the status
// word and bit that hold each, whether the device keeps it inverted, and
// whether a masked write may change it. The address parser, the bit read, the
// bit write and the bit decoding all take theirs from this one table.
#ifndef CORVALIN_PROTOCOL_STATUSBITS_H
#define CORVALIN_PROTOCOL_STATUSBITS_H

#include <QVector>
#include <QtGlobal>

namespace Protocol {

struct StatusBit
{
    int bitNo;
    quint16 word;  // the status word that holds it; 0: no bit read fetches it
    int bit;       // its bit in that word, 0 the least significant
    bool inverted; // the device keeps the complement
    bool writable; // a masked write of its word may change it
};

// The row of a bit number, or null when no status bit has that number.
const StatusBit *statusBit(int bitNo);

// The row of a bit number that a masked write may change, or null.
const StatusBit *bitWriteTarget(int bitNo);

// One frame of a bit read: the status words in ascending order, one frame
// each, a word and the next one read together as one 32-bit value.
struct StatusFrame
{
    quint16 address; // the (first) word
    bool wide;       // a 32-bit read of address and address + 1
};
const QVector<StatusFrame> &statusFrames();

// The status bits that the reply to frame frameIndex of a bit read refreshes,
// each with its bit in the frame's value (the big-endian 32-bit value of a
// wide frame, the word otherwise), in ascending order of that bit. Empty for
// an index beyond the frames.
struct StatusSlot
{
    int bitNo;
    int position;
    bool inverted;
};
const QVector<StatusSlot> &statusSlots(int frameIndex);

} // namespace Protocol

#endif
