// ReCreatReadVarList against the number of definitions the host hands over.
// Every definition is a distinct valid 16-bit read, so each one is checked
// against all reads taken before it and then taken itself: the rebuild's
// largest amount of work for its size.
#include "BenchSupport.h"

#include <vector>

namespace {

using namespace Bench;

struct Definitions : Link
{
    std::vector<VarDefInfo> records;
    QList<VarDefInfo *> list;
};

Definitions *definitions(int size)
{
    Definitions *defs = new Definitions;
    defs->records.resize(size);
    for (int a = 0; a < size; ++a) {
        VarDefInfo &def = defs->records[a];
        def = VarDefInfo();
        def.dataType = 1;
        def.stationNo = 1;
        def.addrText = addressText(1, registerAddress(a));
        def.hostText = QString::fromLatin1("D%1").arg(a, 6, 10, QLatin1Char('0'));
        def.count = 1;
        defs->list.append(&def);
    }
    // Every timed rebuild then replaces a list of full size.
    defs->driver->reCreatReadVarList(defs->list);
    return defs;
}

BENCH_NOINLINE int rebuildIteration(Corvalin &driver, const QList<VarDefInfo *> &list)
{
    return driver.reCreatReadVarList(list);
}

void BM_ReCreatReadVarList(benchmark::State &state)
{
    Definitions &defs = prepared<Definitions>(__func__, state, definitions);
    const int size = int(state.range(0));
    int count = 0;
    for (auto _ : state)
        count = rebuildIteration(*defs.driver, defs.list);
    if (count != size)
        state.SkipWithError("the rebuild did not take every definition");
    state.SetItemsProcessed(state.iterations() * size);
}

BENCHMARK(BM_ReCreatReadVarList)->Apply(sizes);

} // namespace
