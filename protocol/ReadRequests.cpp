#include "protocol/ReadRequests.h"

#include "protocol/DataTypes.h"
#include "protocol/FrameLayout.h"
#include "protocol/StatusBits.h"

namespace Protocol {

namespace {

// Bit decoding works on the frame index, so every status frame claims four
// data bytes, even the 16-bit ones.
const int BitReadDataLen = 4;

const int ReadFrameALen = 10;

// A variant A read request, written into frame's own bytes.
void readFrameA(QByteArray &frame, int stationNo, quint16 command, int address)
{
    const quint16 station = stationField(stationNo);
    char *const bytes = frameBytes(frame, ReadFrameALen);
    bytes[0] = 0x08;
    bytes[1] = char(station >> 8);
    bytes[2] = char(station & 0xFF);
    bytes[3] = char(command >> 8);
    bytes[4] = char(command & 0xFF);
    bytes[5] = char(((station + 1) >> 8) & 0xFF);
    bytes[6] = char((station + 1) & 0xFF);
    bytes[7] = char((address >> 8) & 0xFF);
    bytes[8] = char(address & 0xFF);
    putChecksum(bytes, ReadFrameALen - 1);
}

void setReadExpectation(FrameInfo &frame, bool wide, int dataLen)
{
    setExpectation(frame, wide ? LongReadReply : ShortReadReply, DataOffset, dataLen);
}

} // namespace

void fillWordReadA(FrameInfo &frame)
{
    const VarInfo &var = frame.var;
    readFrameA(frame.frame, var.stationNo, readCommand(var.dataType), var.regAddr);
    const bool wide = !is16Bit(var.dataType);
    setReadExpectation(frame, wide, wide ? 4 : 2);
}

int bitReadFrameCount()
{
    return statusFrames().size();
}

void fillBitReadA(FrameInfo &frame, int index)
{
    const StatusFrame &status = statusFrames().at(index);
    const quint16 command = readCommand(status.wide ? TypeInt32 : TypeInt16);
    readFrameA(frame.frame, frame.var.stationNo, command, status.address);
    setReadExpectation(frame, status.wide, BitReadDataLen);
}

void fillReadB(FrameInfo &frame)
{
    char *const bytes = frameBytes(frame.frame, VariantBReadLen);
    putVariantBHeader(bytes, frame.var, VariantBReadLen);
    putChecksum(bytes, VariantBHeaderLen);
    const bool wide = !is16Bit(frame.var.dataType);
    setReadExpectation(frame, wide, wide ? 4 : 2);
}

int readFramesA(const VarInfo &var)
{
    return var.dataType == TypeBit ? bitReadFrameCount() : 1;
}

void fillReadA(FrameInfo &frame, int index)
{
    if (frame.var.dataType == TypeBit)
        fillBitReadA(frame, index);
    else
        fillWordReadA(frame);
}

int readFramesB(const VarInfo &)
{
    return 1;
}

void fillReadB(FrameInfo &frame, int)
{
    fillReadB(frame);
}

namespace {

FrameInfo frameFor(const VarInfo &var)
{
    FrameInfo frame;
    frame.var = var;
    return frame;
}

} // namespace

FrameInfo wordReadA(const VarInfo &var)
{
    FrameInfo frame = frameFor(var);
    fillWordReadA(frame);
    return frame;
}

QList<FrameInfo> bitReadA(const VarInfo &var)
{
    // One frame per status word, two neighbouring words as one 32-bit read.
    QList<FrameInfo> frames;
    for (int i = 0; i < bitReadFrameCount(); ++i) {
        FrameInfo frame = frameFor(var);
        fillBitReadA(frame, i);
        frames.append(frame);
    }
    return frames;
}

FrameInfo readB(const VarInfo &var)
{
    FrameInfo frame = frameFor(var);
    fillReadB(frame);
    return frame;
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
