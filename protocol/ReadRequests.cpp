#include "protocol/ReadRequests.h"

#include "protocol/DataTypes.h"
#include "protocol/FrameLayout.h"
#include "protocol/StatusBits.h"

namespace Protocol {

namespace {

// Bit decoding works on the frame index, so every status frame claims four
// data bytes, even the 16-bit ones.
const int BitReadDataLen = 4;

QByteArray readFrameA(int stationNo, quint16 command, int address)
{
    const quint16 station = stationField(stationNo);
    QByteArray frame;
    frame.reserve(10); // built byte by byte: one allocation, not one per byte
    appendByte(frame, 0x08);
    appendWord(frame, station);
    appendWord(frame, command);
    appendWord(frame, station + 1);
    appendWord(frame, address);
    appendChecksum(frame);
    return frame;
}

} // namespace

FrameInfo wordReadA(const VarInfo &var)
{
    const QByteArray frame = readFrameA(var.stationNo, readCommand(var.dataType), var.regAddr);
    if (is16Bit(var.dataType))
        return makeFrame(var, frame, ShortReadReply, DataOffset, 2);
    return makeFrame(var, frame, LongReadReply, DataOffset, 4);
}

QList<FrameInfo> bitReadA(const VarInfo &var)
{
    // One frame per status word, two neighbouring words as one 32-bit read.
    QList<FrameInfo> frames;
    for (const StatusFrame &status : statusFrames()) {
        const quint16 command = readCommand(status.wide ? TypeInt32 : TypeInt16);
        frames.append(makeFrame(var, readFrameA(var.stationNo, command, status.address),
                                status.wide ? LongReadReply : ShortReadReply, DataOffset, BitReadDataLen));
    }
    return frames;
}

FrameInfo readB(const VarInfo &var)
{
    QByteArray frame = variantBHeader(var, VariantBReadLen);
    appendChecksum(frame);
    if (is16Bit(var.dataType))
        return makeFrame(var, frame, ShortReadReply, DataOffset, 2);
    return makeFrame(var, frame, LongReadReply, DataOffset, 4);
}

QList<FrameInfo> readRequestA(const VarInfo &var)
{
    if (var.dataType == TypeBit)
        return bitReadA(var);
    return QList<FrameInfo>() << wordReadA(var);
}

QList<FrameInfo> readRequestB(const VarInfo &var)
{
    return QList<FrameInfo>() << readB(var);
}

} // namespace Protocol
