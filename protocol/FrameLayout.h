// What all request frames share: the variant A header and its command codes,
// the variant B header, and the reply each kind of frame expects.
#ifndef CORVALIN_FRAMELAYOUT_H
#define CORVALIN_FRAMELAYOUT_H

#include "corvalin/HostRecords.h"

namespace Protocol {

enum {
    DataOffset = 10,     // first data byte of a read reply
    ShortReadReply = 13, // a read of one 16-bit register
    LongReadReply = 15,  // a read of a 32-bit or floating-point value
    WriteAckLen = 1,     // a variant A write: the single byte WriteAck
    WriteAck = 0x4F,     // "O"
    VariantBHeaderLen = 21,
    VariantBReadLen = 22,
    VariantBWriteAckLen = 8
};

// The 16-bit station field of a variant A header.
quint16 stationField(int stationNo);

// Variant A command codes by data type (0x0001 for a type the table lacks).
// readCommand knows types 1..5 only: the bit read picks its own commands.
// writeCommand gives the masked bit write for type 0.
quint16 readCommand(int dataType);
quint16 writeCommand(int dataType);

// Builder helpers: big-endian fields appended to a frame under construction.
void appendByte(QByteArray &frame, int value);
void appendWord(QByteArray &frame, int value);
void appendLong(QByteArray &frame, int value);
void appendChecksum(QByteArray &frame); // over every byte appended so far

// The 21-byte variant B header for var with the given length byte.
QByteArray variantBHeader(const VarInfo &var, int lengthByte);
// The same 21 bytes written at out.
void putVariantBHeader(char *out, const VarInfo &var, int lengthByte);

// The bytes of frame, made size bytes long for the caller to overwrite: the
// array's own block when no one else holds it and it is large enough, so
// that rebuilding a frame of the same size allocates nothing.
char *frameBytes(QByteArray &frame, int size);
// The low byte of the sum of the first size bytes, written after them.
void putChecksum(char *bytes, int size);

// The reply expectation of info, whose frame and var are set: frameLen from
// the bytes, reserved words 0.
void setExpectation(FrameInfo &info, int replyLen, int dataOffset, int dataLen);

// A frame record for var: frame bytes, reply expectation, reserved words 0.
FrameInfo makeFrame(const VarInfo &var, const QByteArray &frame, int replyLen, int dataOffset, int dataLen);

} // namespace Protocol

#endif
