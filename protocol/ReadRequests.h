// Builders of read requests, one per frame kind. They are pure: the caller
// queues the frames and sets the frame counters. Each comes in two forms: one
// that returns new frames, and one that fills a frame record whose var is
// already set, reusing the record's byte array (the driver's send queue
// keeps its records, so a request is built without an allocation).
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

// The in-place forms. frame.var is the variable read; every other word of
// frame is written.
void fillWordReadA(FrameInfo &frame);
int bitReadFrameCount();
void fillBitReadA(FrameInfo &frame, int index); // index below bitReadFrameCount()
void fillReadB(FrameInfo &frame);

// The number of frames of a read of var, and frame index of it, as
// readRequestA and readRequestB give them.
int readFramesA(const VarInfo &var);
void fillReadA(FrameInfo &frame, int index);
int readFramesB(const VarInfo &var);
void fillReadB(FrameInfo &frame, int index);

} // namespace Protocol

#endif
