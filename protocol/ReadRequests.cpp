#include "protocol/ReadRequests.h"

#include "protocol/FrameLayout.h"

namespace Protocol {

namespace {

// The five status groups a bit read fetches, in the order they are sent.
// The first group is read as a 32-bit value, hence its longer reply.
struct BitReadFrame
{
    quint16 command;
    quint16 address;
    int replyLen;
};

const BitReadFrame BitReadFrames[5] = {
    { 0xB005, 0x7095, LongReadReply },
    { 0xB004, 0x7098, ShortReadReply },
    { 0xB004, 0x709A, ShortReadReply },
    { 0xB004, 0x709C, ShortReadReply },
    { 0xB004, 0x709E, ShortReadReply },
};

// Bit decoding works on the frame index, so every status frame claims four
// data bytes, even the 16-bit ones.
const int BitReadDataLen = 4;

QByteArray readFrameA(int stationNo, quint16 command, int address)
{
    const quint16 station = stationField(stationNo);
    QByteArray frame;
    frame.reserve(10);   // built byte by byte: one allocation, not one per byte
    appendByte(frame, 0x08);
    appendWord(frame, station);
    appendWord(frame, command);
    appendWord(frame, station + 1);
    appendWord(frame, address);
    appendChecksum(frame);
    return frame;
}

bool isShortType(int dataType)
{
    return dataType == 1 || dataType == 3;
}

} // namespace

FrameInfo wordReadA(const VarInfo &var)
{
    const QByteArray frame = readFrameA(var.stationNo, readCommand(var.dataType), var.regAddr);
    if (isShortType(var.dataType))
        return makeFrame(var, frame, ShortReadReply, DataOffset, 2);
    return makeFrame(var, frame, LongReadReply, DataOffset, 4);
}

QList<FrameInfo> bitReadA(const VarInfo &var)
{
    QList<FrameInfo> frames;
    for (int i = 0; i < 5; ++i) {
        const BitReadFrame &row = BitReadFrames[i];
        frames.append(makeFrame(var, readFrameA(var.stationNo, row.command, row.address),
                                row.replyLen, DataOffset, BitReadDataLen));
    }
    return frames;
}

FrameInfo readB(const VarInfo &var)
{
    QByteArray frame = variantBHeader(var, VariantBReadLen);
    appendChecksum(frame);
    if (isShortType(var.dataType))
        return makeFrame(var, frame, ShortReadReply, DataOffset, 2);
    return makeFrame(var, frame, LongReadReply, DataOffset, 4);
}

QList<FrameInfo> readRequest(int variant, const VarInfo &var)
{
    if (variant != 0)
        return QList<FrameInfo>() << readB(var);
    if (var.dataType == 0)
        return bitReadA(var);
    return QList<FrameInfo>() << wordReadA(var);
}

} // namespace Protocol
