// Builders of read requests, one per frame kind. They are pure: the caller
// queues the frames and sets the frame counters.
#ifndef CORVALIN_READREQUESTS_H
#define CORVALIN_READREQUESTS_H

#include "corvalin/HostRecords.h"

namespace Protocol {

// Variant A read of one value of any word type (and of unknown types).
FrameInfo wordReadA(const VarInfo &var);

// Variant A bit read: the status frames of the variable's station
// (protocol/StatusBits.h), five of them.
QList<FrameInfo> bitReadA(const VarInfo &var);

// Variant B read: the 22-byte frame that carries the whole variable.
FrameInfo readB(const VarInfo &var);

// The frames of a read of var: in variant A a bit read for a bit variable and
// a word read for any other type, in variant B the one frame.
QList<FrameInfo> readRequestA(const VarInfo &var);
QList<FrameInfo> readRequestB(const VarInfo &var);

} // namespace Protocol

#endif
