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

// The frames of a read of var in the given variant (0 is variant A).
QList<FrameInfo> readRequest(int variant, const VarInfo &var);

} // namespace Protocol

#endif
