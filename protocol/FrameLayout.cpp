#include "protocol/FrameLayout.h"

#include "protocol/DataTypes.h"

namespace Protocol {

namespace {

// Word commands from TypeInt16 to TypeFloat; the low byte is shared by read and write.
const quint16 ReadCommands[5] = {0xB004, 0xB005, 0xB008, 0xB009, 0xB005};
const quint16 WriteCommands[5] = {0x9004, 0x9005, 0x9008, 0x9009, 0x9005};
const quint16 BitWriteCommand = 0x5C00; // masked write of one status word
const quint16 UnknownCommand = 0x0001;

} // namespace

quint16 stationField(int stationNo)
{
    return quint16((stationNo & 0xFF) << 4);
}

quint16 readCommand(int dataType)
{
    if (dataType >= TypeInt16 && dataType <= TypeFloat)
        return ReadCommands[dataType - TypeInt16];
    return UnknownCommand;
}

quint16 writeCommand(int dataType)
{
    if (dataType == TypeBit)
        return BitWriteCommand;
    if (dataType >= TypeInt16 && dataType <= TypeFloat)
        return WriteCommands[dataType - TypeInt16];
    return UnknownCommand;
}

void appendByte(QByteArray &frame, int value)
{
    frame.append(char(value & 0xFF));
}

void appendWord(QByteArray &frame, int value)
{
    appendByte(frame, value >> 8);
    appendByte(frame, value);
}

void appendLong(QByteArray &frame, int value)
{
    appendWord(frame, value >> 16);
    appendWord(frame, value);
}

void appendChecksum(QByteArray &frame)
{
    // Summed in place over the whole frame, however long a variant B write
    // is (checksum() stops at 0xFFFF bytes). No second array is laid over the
    // bytes: a raw-data array's header may lie anywhere in the address space,
    // and its offset to the bytes could overflow. Only the low byte is kept.
    const unsigned char *data = reinterpret_cast<const unsigned char *>(frame.constData());
    unsigned sum = 0;
    for (int i = 0; i < frame.size(); ++i)
        sum += data[i];
    appendByte(frame, int(sum & 0xFF));
}

namespace {

char *putByte(char *out, int value)
{
    *out = char(value & 0xFF);
    return out + 1;
}

char *putWord(char *out, int value)
{
    out = putByte(out, value >> 8);
    return putByte(out, value);
}

char *putLong(char *out, int value)
{
    out = putWord(out, value >> 16);
    return putWord(out, value);
}

} // namespace

QByteArray variantBHeader(const VarInfo &var, int lengthByte)
{
    QByteArray header;
    header.reserve(VariantBHeaderLen + 1); // room for a read's checksum
    putVariantBHeader(frameBytes(header, VariantBHeaderLen), var, lengthByte);
    return header;
}

void putVariantBHeader(char *out, const VarInfo &var, int lengthByte)
{
    out = putByte(out, lengthByte);
    out = putByte(out, var.ownerKind);
    out = putByte(out, var.isWrite);
    out = putByte(out, var.linkId);
    out = putByte(out, var.stationNo);
    out = putWord(out, var.dataType);
    out = putLong(out, var.regAddr);
    out = putWord(out, var.count);
    out = putLong(out, var.aux1);
    putLong(out, var.aux2);
}

char *frameBytes(QByteArray &frame, int size)
{
    frame.resize(size);
    return frame.data(); // a copy the host kept is left alone: data() detaches
}

void putChecksum(char *bytes, int size)
{
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes);
    unsigned sum = 0;
    for (int i = 0; i < size; ++i)
        sum += data[i];
    putByte(bytes + size, int(sum & 0xFF));
}

void setExpectation(FrameInfo &info, int replyLen, int dataOffset, int dataLen)
{
    info.frameLen = info.frame.size();
    info.replyLen = replyLen;
    info.dataOffset = dataOffset;
    info.dataLen = dataLen;
    info.reserved1 = 0;
    info.reserved2 = 0;
    info.reserved3 = 0;
}

FrameInfo makeFrame(const VarInfo &var, const QByteArray &frame, int replyLen, int dataOffset, int dataLen)
{
    FrameInfo info;
    info.frame = frame;
    info.var = var;
    setExpectation(info, replyLen, dataOffset, dataLen);
    return info;
}

} // namespace Protocol
