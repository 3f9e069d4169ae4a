// The driver's heap per cyclic variable: the bytes malloc hands out for the
// read list of N 16-bit variables (the rebuild; the texts it shares with the
// host's definitions are the host's), then for the register cache once a
// whole pass has been answered.
// Prints one line: "variables N lists_bytes L cache_bytes C".
//
//   corvalin-driver-heap [N]
#include "BenchSupport.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Bytes in use from the heap and from the chunks malloc maps on their own
// (large arrays: a table or list of many entries lands there).
size_t heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

int main(int argc, char **argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 100000;
    Bench::Link link;
    const Bench::Replies replies;
    // The driver's own fixed state, and a first pair's buffers, before counting.
    Bench::pollPair(*link.driver, replies);

    std::vector<VarDefInfo> records(size);
    QList<VarDefInfo *> list;
    for (int a = 0; a < size; ++a) {
        VarDefInfo &def = records[a];
        def = VarDefInfo();
        def.dataType = 1;
        def.stationNo = 1;
        def.addrText = Bench::addressText(1, Bench::registerAddress(a));
        def.hostText = QString::fromLatin1("D%1").arg(a, 6, 10, QLatin1Char('0'));
        def.count = 1;
        list.append(&def);
    }
    const size_t before = heapInUse();
    if (link.driver->reCreatReadVarList(list) != size) {
        std::fprintf(stderr, "corvalin-driver-heap: the rebuild did not take every definition\n");
        return 1;
    }
    const size_t lists = heapInUse();
    for (int i = 0; i < size + 1; ++i)
        Bench::pollPair(*link.driver, replies);
    const size_t cached = heapInUse();
    if (link.driver->registerCache().size() < size) {
        std::fprintf(stderr, "corvalin-driver-heap: a pass did not fill the cache\n");
        return 1;
    }
    std::printf("variables %d lists_bytes %zu cache_bytes %zu\n", size, lists - before, cached - lists);
    return 0;
}
