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

QByteArray variantBHeader(const VarInfo &var, int lengthByte)
{
    QByteArray header;
    header.reserve(VariantBHeaderLen + 1); // room for a read's checksum
    appendByte(header, lengthByte);
    appendByte(header, var.ownerKind);
    appendByte(header, var.isWrite);
    appendByte(header, var.linkId);
    appendByte(header, var.stationNo);
    appendWord(header, var.dataType);
    appendLong(header, var.regAddr);
    appendWord(header, var.count);
    appendLong(header, var.aux1);
    appendLong(header, var.aux2);
    return header;
}

FrameInfo makeFrame(const VarInfo &var, const QByteArray &frame, int replyLen, int dataOffset, int dataLen)
{
    FrameInfo info;
    info.frame = frame;
    info.frameLen = frame.size();
    info.replyLen = replyLen;
    info.dataOffset = dataOffset;
    info.dataLen = dataLen;
    info.var = var;
    info.reserved1 = 0;
    info.reserved2 = 0;
    info.reserved3 = 0;
    return info;
}

} // namespace Protocol
