// The run's clock: CLOCK_MONOTONIC, the clock the serial line stamps its
// exchanges with, as time since the run started. Cheap on the poll loop's
// path: one reading is one clock_gettime, and whole milliseconds come
// without a 64-bit division (a library call on i386) for most readings.
#ifndef CORVALIN_HOST_RUNCLOCK_H
#define CORVALIN_HOST_RUNCLOCK_H

#include <QtGlobal>

#include <time.h>

class RunClock
{
public:
    // Now, in nanoseconds of CLOCK_MONOTONIC.
    static qint64 monotonicNs()
    {
        timespec t;
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    // Microseconds from one reading to a later one (truncated).
    static qint64 usBetween(qint64 fromNs, qint64 toNs)
    {
        const qint64 d = toNs - fromNs;
        return d >= 0 && d <= 0xFFFFFFFFLL ? qint64(quint32(d) / 1000u) : d / 1000;
    }

    // ... and milliseconds.
    static qint64 msBetween(qint64 fromNs, qint64 toNs)
    {
        const qint64 d = toNs - fromNs;
        return d >= 0 && d <= 0xFFFFFFFFLL ? qint64(quint32(d) / 1000000u) : d / 1000000;
    }

    // t = 0 now.
    void start()
    {
        startNs_ = monotonicNs();
        baseNs_ = 0;
        baseMs_ = 0;
    }

    // Whole milliseconds since the start at a reading of monotonicNs().
    qint64 msAt(qint64 monotonic) const
    {
        const qint64 ns = monotonic - startNs_;
        const qint64 d = ns - baseNs_;
        // Readings come in order: within about four seconds of the last
        // whole-millisecond base a 32-bit division gives the same result.
        if (d >= 0 && d <= 0xFFFFFFFFLL)
            return baseMs_ + qint64(quint32(d) / 1000000u);
        if (ns < 0)
            return ns / 1000000; // before the start (never read so)
        baseMs_ = ns / 1000000;
        baseNs_ = baseMs_ * 1000000;
        return baseMs_;
    }

    // The start, as a reading of monotonicNs().
    qint64 startNs() const { return startNs_; }

    // Reads the clock: whole milliseconds since the start.
    qint64 elapsedMs() const { return msAt(monotonicNs()); }

private:
    qint64 startNs_ = 0;
    mutable qint64 baseNs_ = 0; // a whole millisecond at or before the last reading
    mutable qint64 baseMs_ = 0;
};

#endif
