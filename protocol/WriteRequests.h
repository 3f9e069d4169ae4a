// Builders of write requests, one per frame kind. Pure: the caller queues the
// frame and tells the host and the cache.
#ifndef CORVALIN_WRITEREQUESTS_H
#define CORVALIN_WRITEREQUESTS_H

#include "corvalin/HostRecords.h"
#include "protocol/StatusBits.h"

namespace Protocol {

// The two 16-bit words a floating-point value travels as: the digits after
// the point (as an integer) and the integer part.
void floatToParts(float value, qint16 *fraction, qint16 *integer);

// Variant A writes. Each returns false and leaves out untouched when no frame
// can be built: a type the builder does not handle (for writeA: outside 0..5),
// a value shorter than the type needs (2 bytes for types 1 and 3, 4 for 2, 4
// and 5, 1 for a bit), or a bit number that is no writable status bit. Such a write is
// refused rather than sent with made-up bytes; the driver drops the entry.
bool word16WriteA(const VarInfo &var, FrameInfo *out);
bool word32WriteA(const VarInfo &var, FrameInfo *out);
bool floatWriteA(const VarInfo &var, FrameInfo *out);
bool bitWriteA(const VarInfo &var, FrameInfo *out);
bool writeA(const VarInfo &var, FrameInfo *out); // dispatch by dataType

// Variant B write: header, the value bytes as stored, checksum. Station 0
// sends without a reply.
FrameInfo writeB(const VarInfo &var);

} // namespace Protocol

#endif
