// The run's two clocks: milliseconds since the start, which every event
// carries, and the wall-clock time in ISO 8601 UTC that belongs to them.
#ifndef CORVALIN_HOST_RUNCLOCK_H
#define CORVALIN_HOST_RUNCLOCK_H

#include <QElapsedTimer>
#include <QString>

// "2026-12-30T07:56:00.123Z"
QString isoUtc(qint64 msSinceEpoch);

class RunClock
{
public:
    enum Stamps { Relative, Iso };

    // Notes the wall-clock time of t = 0.
    void start();
    qint64 elapsedMs() const { return timer_.elapsed(); }
    qint64 elapsedUs() const { return timer_.nsecsElapsed() / 1000; }

    // The wall-clock time of a run time: the start's plus the run time, so
    // that an event's ts and t_ms never disagree, even when the system
    // clock is set during the run.
    qint64 wallMs(qint64 tMs) const { return startWallMs_ + tMs; }
    QString iso(qint64 tMs) const { return isoUtc(wallMs(tMs)); }

    // What plain lines and the table show: seconds since the start
    // ("12.345") or the wall-clock time.
    void setStamps(Stamps stamps) { stamps_ = stamps; }
    Stamps stamps() const { return stamps_; }
    QString stamp(qint64 tMs) const;

private:
    QElapsedTimer timer_;
    qint64 startWallMs_ = 0;
    Stamps stamps_ = Relative;
};

#endif
