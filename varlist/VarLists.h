// What enters the three variable lists: copies, merged writes, split and
// de-duplicated one-shot reads, and the size limit. Every function here
// expects the caller to hold the list lock.
#ifndef CORVALIN_VARLISTS_H
#define CORVALIN_VARLISTS_H

#include "../driver/HostRecords.h"

namespace VarList {

enum { Limit = 1024 };   // merged writes and split one-shot blocks stop here

// Cyclic read list: plain append, no test of any kind. Returns the size.
int appendRead(QList<VarInfo> &readList, const VarInfo &var);

// Write list: mode 1 (or fewer than two entries) appends; otherwise the first
// entry behind the head with the same station, type, address and count is
// overwritten, else var is appended below the limit. Returns the size.
int queueWrite(QList<VarInfo> &writeList, const VarInfo &var, int mode);

// One-shot read list, mode 1: plain append. Returns the size.
int appendOnce(QList<VarInfo> &onceList, const VarInfo &var);

// One-shot read, splitting modes, step one (no lock needed): validates the
// address text and prepares var in place. Returns false, var untouched, when
// the text is not a valid address; else stores the parsed address.
bool prepareOnceRead(VarInfo &var, const ComInfo &com, int *parsedAddr);

// Step two, under the list lock: splits var into blocks (var ends holding the
// last block), appends each block that no equal entry covers, below the
// limit. Returns the size.
int queueOnceRead(QList<VarInfo> &onceList, VarInfo &var, int parsedAddr, int blockLen);

} // namespace VarList

#endif
