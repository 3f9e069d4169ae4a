// Rebuilding the cyclic read list from the host's variable definitions.
#ifndef CORVALIN_READLISTREBUILD_H
#define CORVALIN_READLISTREBUILD_H

#include "../driver/HostRecords.h"

namespace VarList {

// Empties readList and refills it with one entry per distinct valid
// definition, in the host's order. The caller holds the list lock and
// restarts the pass count when definitions is not empty. Returns the size.
int rebuildReadList(QList<VarInfo> &readList, const QList<VarDefInfo *> &definitions, const ComInfo &com);

} // namespace VarList

#endif
