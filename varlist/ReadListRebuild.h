// Rebuilding the cyclic read list from the host's variable definitions.
#ifndef CORVALIN_READLISTREBUILD_H
#define CORVALIN_READLISTREBUILD_H

#include "corvalin/HostRecords.h"
#include "varlist/ReadList.h"

namespace VarList {

// Empties readList and refills it with one entry per distinct valid
// definition, in the host's order, first occurrence kept, no size limit.
// Definitions whose address text does not parse (null ones too) are left out.
// A word read is distinct by station, type, count and address; a station has
// at most one bit read, its first valid bit definition. The station is the
// definition's in multi-station operation, else com.stationNo. The caller
// holds the list lock and restarts the pass count when definitions is not
// empty. Returns the size.
int rebuildReadList(ReadList &readList, const QList<VarDefInfo *> &definitions, const ComInfo &com);

} // namespace VarList

#endif
