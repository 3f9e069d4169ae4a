// The boundary table: what a screen thread's call with a huge or boundary
// count costs while the poll thread runs. Each row runs in a child process of
// its own (so that its peak memory is its own): a poll thread does exchanges
// with well-formed replies over a cyclic list the whole time, the main thread
// makes the row's calls, and the row reports the call's result and time, the
// poll thread's longest single exchange (its stall, waiting for a lock the
// call holds) and the memory the call took at its peak and kept.
//
//   corvalin-boundary            the table; exit 1 when a stall is 0.2 s or more
//   corvalin-boundary --check    the table; exit 1 only when a result is not
//                                the documented one or a row's peak memory
//                                exceeds 64 MB (times are not judged)
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/CorvalinDriver.h"
#include "tests/support/DeviceReplies.h"

namespace {

typedef std::chrono::steady_clock Clock;

const double StallLimit = 0.2; // seconds
const long PeakLimitKb = 64 * 1024;

struct Row
{
    const char *what;
    int (*run)(Corvalin &driver, ComInfo &com);
    // The documented result of the row's call. Queued entries are served by
    // the poll thread meanwhile, so a list size is a range.
    int expectedLow;
    int expectedHigh;
};

struct Figures
{
    int result;
    double callSeconds;
    double longestStall;
    long exchanges;
    long peakKb;
    long keptKb;
};

long peakRssKb()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long rssKb()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

VarInfo word(int regAddr)
{
    VarInfo v = VarInfo();
    v.dataType = 1;
    v.regAddr = regAddr;
    v.stationNo = 1;
    v.count = 1;
    v.addrText = QString::number(regAddr, 16);
    return v;
}

// The write list at its limit, every entry but the head one register that a
// long write from address 0 in blocks of one merges into.
void fillWriteList(Corvalin &driver)
{
    for (int i = 0; i < 1024; ++i) {
        VarInfo w = word(i);
        w.isWrite = 1;
        w.value = QByteArray(2, '\0');
        driver.addListWriteVar(w, 1);
    }
}

int setData(Corvalin &driver, ComInfo &com, int writeMode, int blockLen, int dataType, const char *addr, int count,
            int valueBytes)
{
    com.writeMode = writeMode;
    com.blockLen = blockLen;
    return driver.setRegisterData("screen", dataType, addr, 1, QByteArray(valueBytes, '\x01'), count, 1, 1);
}

int getData(Corvalin &driver, int dataType, int count)
{
    QByteArray out;
    return driver.getRegisterData(dataType, "0", 1, out, count);
}

int onceRead(Corvalin &driver, ComInfo &com, int dataType, const char *addr, int count, int blockLen)
{
    com.blockLen = blockLen;
    VarInfo v = word(0);
    v.dataType = dataType;
    v.addrText = addr;
    v.count = count;
    v.ownerKind = 2;
    return driver.addListOnceReadVar(v, 0);
}

const Row Rows[] = {
    {"GetRegisterData, 16-bit, count 65536", [](Corvalin &d, ComInfo &) { return getData(d, 1, 65536); }, 1, 1},
    {"GetRegisterData, 16-bit, count 65537", [](Corvalin &d, ComInfo &) { return getData(d, 1, 65537); }, 0, 0},
    {"GetRegisterData, bits, count 10^7", [](Corvalin &d, ComInfo &) { return getData(d, 0, 10000000); }, 0, 0},
    {"GetRegisterData, 32-bit, count INT_MAX", [](Corvalin &d, ComInfo &) { return getData(d, 2, INT_MAX); }, 0, 0},
    {"SetRegisterData, cache, bits, 65536, 64 KB",
     [](Corvalin &d, ComInfo &c) { return setData(d, c, 0, 4, 0, "12", 65536, 65536); }, 1, 1},
    {"SetRegisterData, cache, bits, 10^7, 10 MB",
     [](Corvalin &d, ComInfo &c) { return setData(d, c, 0, 4, 0, "12", 10000000, 10000000); }, 0, 0},
    {"SetRegisterData, queued, 65536 in blocks of 1",
     [](Corvalin &d, ComInfo &c) { return setData(d, c, 2, 1, 1, "0", 65536, 131072); }, 1, 1024},
    {"SetRegisterData, queued, 65536 into a full list",
     [](Corvalin &d, ComInfo &c) {
         fillWriteList(d);
         return setData(d, c, 2, 1, 1, "0", 65536, 131072);
     },
     1, 1024},
    {"SetRegisterData, queued, 65536 in one block",
     [](Corvalin &d, ComInfo &c) { return setData(d, c, 2, 65536, 1, "0", 65536, 131072); }, 1, 1},
    {"SetRegisterData, queued, 10^7 in blocks of 4",
     [](Corvalin &d, ComInfo &c) { return setData(d, c, 2, 4, 1, "0", 10000000, 64); }, 0, 0},
    {"SetRegisterData, queued, INT_MAX in blocks of 2^30",
     [](Corvalin &d, ComInfo &c) { return setData(d, c, 2, 1 << 30, 1, "0", INT_MAX, 64); }, 0, 0},
    {"SetRegisterData, queued, 10^7, two threads",
     [](Corvalin &d, ComInfo &c) {
         c.writeMode = 2;
         c.blockLen = 4;
         std::atomic<int> other(-1);
         std::thread t([&] { other = d.setRegisterData("b", 1, "0", 1, QByteArray(64, 1), 10000000, 1, 2); });
         const int mine = d.setRegisterData("a", 1, "0", 1, QByteArray(64, 1), 10000000, 1, 1);
         t.join();
         return mine == other ? mine : -1;
     },
     0, 0},
    {"AddListOnceReadVar, 16-bit, count INT_MAX",
     [](Corvalin &d, ComInfo &c) { return onceRead(d, c, 1, "0", INT_MAX, 4); }, 1, 1024},
    {"AddListOnceReadVar, bits, INT_MAX in blocks of 1",
     [](Corvalin &d, ComInfo &c) { return onceRead(d, c, 0, "12", INT_MAX, 1); }, 1, 1024},
};

// One row in this (child) process.
Figures runRow(const Row &row)
{
    ComInfo com = ComInfo();
    com.stationNo = 1;
    com.blockLen = 4;
    com.retryLimit = 2;
    Corvalin driver;
    driver.setComInfo(&com);
    for (int i = 0; i < 8; ++i)
        driver.addListReadVar(word(0x4000 + i));

    std::atomic<bool> stop(false);
    std::atomic<long> exchanges(0);
    std::atomic<long long> longestNs(0);
    std::atomic<bool> polling(false);
    // The poll thread: its exchanges are microseconds long unless it waits
    // for a lock; the longest one is the stall.
    std::thread poller([&] {
        while (!stop.load()) {
            const Clock::time_point start = Clock::now();
            FrameInfo *frame = driver.comCommunication();
            if (frame) {
                const QByteArray reply = DeviceReplies::goodReply(*frame);
                driver.dataCom(reply, reply.size());
            }
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            if (ns > longestNs.load())
                longestNs = ns;
            ++exchanges;
            polling = true;
        }
    });
    while (!polling.load())
        std::this_thread::yield();
    longestNs = 0;
    const long peakBefore = peakRssKb();
    const long rssBefore = rssKb();

    const Clock::time_point start = Clock::now();
    const int result = row.run(driver, com);
    Figures f;
    f.callSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the poll thread catches up
    stop = true;
    poller.join();
    f.result = result;
    f.longestStall = longestNs.load() / 1e9;
    f.exchanges = exchanges.load();
    f.peakKb = peakRssKb() - peakBefore;
    f.keptKb = rssKb() - rssBefore;
    return f;
}

bool runInChild(const Row &row, Figures *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(fds[0]);
        const Figures f = runRow(row);
        const ssize_t written = write(fds[1], &f, sizeof f);
        _exit(written == ssize_t(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t got = read(fds[0], out, sizeof *out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == ssize_t(sizeof *out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    std::printf("%-50s %8s %9s %10s %9s %9s %9s\n", "call (while the poll thread runs)", "result", "call ms",
                "stall ms", "polls", "peak KB", "kept KB");
    bool ok = true;
    for (const Row &row : Rows) {
        Figures f;
        if (!runInChild(row, &f)) {
            std::printf("%-50s the child process failed\n", row.what);
            ok = false;
            continue;
        }
        const bool rightResult = f.result >= row.expectedLow && f.result <= row.expectedHigh;
        const bool stalled = f.longestStall >= StallLimit;
        const bool tooBig = f.peakKb > PeakLimitKb;
        std::printf("%-50s %8d %9.1f %10.2f %9ld %9ld %9ld%s%s%s\n", row.what, f.result, 1000 * f.callSeconds,
                    1000 * f.longestStall, f.exchanges, f.peakKb, f.keptKb, rightResult ? "" : "  WRONG RESULT",
                    stalled ? "  STALL" : "", tooBig ? "  TOO MUCH MEMORY" : "");
        if (!rightResult || tooBig || (stalled && !check))
            ok = false;
    }
    std::printf("boundary: %s (stall limit %.0f ms%s)\n", ok ? "all rows within their bounds" : "FAILED",
                1000 * StallLimit, check ? ", not judged with --check" : "");
    return ok ? 0 : 1;
}
