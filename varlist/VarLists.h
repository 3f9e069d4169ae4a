// What enters the three variable lists: copies, merged writes, split and
// de-duplicated one-shot reads, and the size limit. Every function here but
// prepareOnceRead expects the caller to hold the list lock.
#ifndef CORVALIN_VARLISTS_H
#define CORVALIN_VARLISTS_H

#include "corvalin/HostRecords.h"
#include "varlist/ReadList.h"

namespace VarList {

enum {
    Limit = 1024
}; // merged writes and split one-shot blocks stop here

// Cyclic read list: plain append, no test of any kind. Returns the size.
int appendRead(ReadList &readList, const VarInfo &var);

// Write list: mode 1 (or fewer than two entries) appends; otherwise the first
// entry behind the head with the same station, type, address and count is
// overwritten, else var is appended below the limit. Returns the size; taken,
// when given, tells whether var was appended or merged (false: dropped).
int queueWrite(QList<VarInfo> &writeList, const VarInfo &var, int mode, bool *taken = nullptr);

// One-shot read list, mode 1: plain append. Returns the size.
int appendOnce(QList<VarInfo> &onceList, const VarInfo &var);

// One-shot read, splitting modes, step one (no lock needed): validates the
// address text (dataType as the parser's selector) and prepares var in place.
// Returns false, var untouched, when the text is not a valid address; else
// zeroes aux1 and aux2, gives var the single station number while
// com.multiStation is 0, and stores the parsed address.
bool prepareOnceRead(VarInfo &var, const ComInfo &com, int *parsedAddr);

// Step two, under the list lock: splits var into blocks and appends each
// block that no entry of the same requester (owner kind and id, station,
// type, address, count) already covers, below the limit; an empty list always
// takes the block. Word types start at parsedAddr: 16-bit types (1, 3) in
// blocks of one register, 32-bit types (2, 4, 5) in blocks of two, the last
// one register when the count is odd. Bits and any other type start at var's
// own regAddr in blocks of blockLen bits, the last one shorter; a blockLen of
// 0 or less keeps the whole request as one block. The number of blocks is
// count / step, plus one when count % step is not 0, the last block count %
// step long when that is not 0, with C++'s truncating division: a negative
// count makes one block when it is shorter than a step (-3 bits in blocks of
// 4: one block of -3), else none. With no block var is left as it is;
// otherwise it ends holding the address and count of the last block. Returns
// the size.
int queueOnceRead(QList<VarInfo> &onceList, VarInfo &var, int parsedAddr, int blockLen);

} // namespace VarList

#endif
