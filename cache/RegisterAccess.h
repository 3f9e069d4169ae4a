// Reading values out of the cache for the host, and cutting a host's write
// into blocks for the write list.
#ifndef CORVALIN_REGISTERACCESS_H
#define CORVALIN_REGISTERACCESS_H

#include "corvalin/HostRecords.h"

class RegisterCache;

namespace Cache {

// The most units one call may name. The protocol's register addresses
// (variant A) and its count field (variant B) are 16 bits wide, so no request
// spans more; a larger count is no real request and is refused.
enum {
    MaxUnits = 65536
};

// Copies count units starting at regAddr into out, position by position from
// 0 (out grows as needed, later bytes keep their contents). Missing or short
// entries read as zero. The caller holds the cache lock.
void readRegisters(RegisterCache &cache, int dataType, int stationNo, int regAddr, int count, QByteArray &out);

// A write of whole.count units from whole.regAddr is queued as blocks of
// blockLen units, the last one shorter. Built one at a time, so a long write
// never holds all of its blocks at once.
// The number of blocks: 0 when there is nothing to queue (count or blockLen
// not positive, or count above MaxUnits).
int writeBlockCount(int count, int blockLen);
// The units of block k (of writeBlockCount blocks).
int writeBlockUnits(int count, int blockLen, int k);
// Block k: address and count of the block, two value bytes per unit taken
// from whole.value at 2 x k x blockLen, zero-padded.
VarInfo writeBlock(const VarInfo &whole, int blockLen, int k);

} // namespace Cache

#endif
