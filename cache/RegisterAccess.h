// Reading values out of the cache for the host, and cutting a host's write
// into blocks for the write list.
#ifndef CORVALIN_REGISTERACCESS_H
#define CORVALIN_REGISTERACCESS_H

#include "corvalin/HostRecords.h"

class RegisterCache;

namespace Cache {

// Copies count units starting at regAddr into out, position by position from
// 0 (out grows as needed, later bytes keep their contents). Missing or short
// entries read as zero. The caller holds the cache lock.
void readRegisters(RegisterCache &cache, int dataType, int stationNo, int regAddr, int count, QByteArray &out);

// The blocks of blockLen units that a write of whole.count units from
// whole.regAddr is queued as: two value bytes per unit, zero-padded.
// Empty when there is nothing to queue (count or blockLen not positive).
QList<VarInfo> writeBlocks(const VarInfo &whole, int blockLen);

} // namespace Cache

#endif
