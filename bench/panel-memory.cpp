// panel-memory: the poll tool's web panel state through an hour of a busy run
// in a few seconds: 1,000 variables each read every 100 ms and changing at
// every read, a write event a second, and a page taking updates four times a
// second. Prints the resident memory at simulated minutes 1, 10, 30 and 60;
// flat after the rings have filled is what the fixed-size stores promise.
#include "host/web/PanelState.h"

#include <QJsonObject>

#include <cstdio>
#include <cstring>

namespace {

long residentKiB()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kib = std::atol(line + 6);
    }
    std::fclose(f);
    return kib;
}

} // namespace

int main(int argc, char **argv)
{
    const int vars = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int minutes = argc > 2 ? std::atoi(argv[2]) : 60;
    QList<PanelVarDef> defs;
    for (int i = 0; i < vars; ++i) {
        PanelVarDef d;
        d.name = QString("v%1").arg(i);
        d.address = QString::number(0x1000 + i, 16);
        d.view = makeView(1, ValueFormat::Dec, 1, 0, QString());
        defs.append(d);
    }
    PanelState state(defs);
    state.started(0);

    const qint64 stepMs = 100; // each variable is read once a step
    long at[4] = {-1, -1, -1, -1};
    const int marks[4] = {1, 10, 30, 60};
    for (qint64 t = 0; t <= qint64(minutes) * 60000; t += stepMs) {
        for (int i = 0; i < vars; ++i) {
            state.exchange(t, OutcomeDone, 1, 3, {i});
            state.value(i, t, {double((t / stepMs + i) % 65536)});
        }
        if (t % 1000 == 0) {
            state.event(QJsonObject{{"event", "write_result"},
                                    {"var", "v0"},
                                    {"id", int(t / 1000)},
                                    {"ok", true},
                                    {"text", "write v0 = 1 acknowledged"}});
            state.event(QJsonObject{{"event", "write_queued"}, {"var", "v0"}, {"id", int(t / 1000)}});
        }
        if (t % 250 == 0) {
            state.rows(true);
            state.link();
            state.health(2);
            state.eventsAfter(0, 100);
        }
        for (int k = 0; k < 4; ++k) {
            if (t == qint64(marks[k]) * 60000)
                at[k] = residentKiB();
        }
    }
    std::printf("panel-memory: %d variables, resident KiB at minute 1: %ld, 10: %ld, 30: %ld, 60: %ld\n", vars, at[0],
                at[1], at[2], at[3]);
    // The stores are full by minute 10 (1,024 points at a change a read fill
    // in 103 s); growth after that would be a leak.
    const bool bounded = at[1] > 0 && at[3] > 0 && at[3] <= at[1] + at[1] / 20;
    std::printf("panel-memory: target: no growth from minute 10 to 60 (within 5%%): %s\n", bounded ? "ok" : "MISSED");
    return bounded ? 0 : 1;
}
