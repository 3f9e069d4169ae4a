// GetRegisterData and SetRegisterData against the number of entries in the
// register cache. The cache is filled with 16-bit registers of one station;
// the benchmark then reads or writes one of them per call, stepping through
// the addresses out of creation order.
#include "BenchSupport.h"

#include <vector>

namespace {

using namespace Bench;

struct FilledCache : Link
{
    std::vector<QString> texts; // the address text of every entry
    QString hostText;
    QByteArray value = QByteArray::fromHex("3412");
};

FilledCache *filledCache(int size)
{
    FilledCache *cache = new FilledCache;
    cache->com.writeMode = 0; // SetRegisterData stores into the cache only
    for (int a = 0; a < size; ++a) {
        cache->texts.push_back(addressText(1, registerAddress(a)));
        cache->driver->setRegisterData(cache->hostText, 1, cache->texts.back(), 1, cache->value, 1, 0, -1);
    }
    return cache;
}

BENCH_NOINLINE int getIteration(Corvalin &driver, const QString &text, QByteArray &out)
{
    return driver.getRegisterData(1, text, 1, out, 1);
}

BENCH_NOINLINE int setIteration(Corvalin &driver, const FilledCache &cache, const QString &text)
{
    return driver.setRegisterData(cache.hostText, 1, text, 1, cache.value, 1, 0, -1);
}

void BM_GetRegisterData(benchmark::State &state)
{
    FilledCache &cache = prepared<FilledCache>(__func__, state, filledCache);
    Corvalin &driver = *cache.driver;
    const int size = int(cache.texts.size());
    QByteArray out(2, '\0');
    int index = 0;
    int done = 0;
    for (auto _ : state) {
        done += getIteration(driver, cache.texts[index], out);
        index = nextIndex(index, size);
    }
    benchmark::DoNotOptimize(out.constData());
    if (done != int(state.iterations()) || driver.registerCache().size() != size)
        state.SkipWithError("a read failed or the cache grew");
    state.SetItemsProcessed(state.iterations());
}

void BM_SetRegisterData(benchmark::State &state)
{
    FilledCache &cache = prepared<FilledCache>(__func__, state, filledCache);
    Corvalin &driver = *cache.driver;
    const int size = int(cache.texts.size());
    int index = 0;
    int done = 0;
    for (auto _ : state) {
        done += setIteration(driver, cache, cache.texts[index]);
        index = nextIndex(index, size);
    }
    if (done != int(state.iterations()) || driver.registerCache().size() != size)
        state.SkipWithError("a write failed or the cache grew");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GetRegisterData)->Apply(sizes);
BENCHMARK(BM_SetRegisterData)->Apply(sizes);

} // namespace
