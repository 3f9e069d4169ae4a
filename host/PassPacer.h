// Passes over the cyclic read list: when one is complete (every cyclic entry
// served once, read or given up), and, with a poll rate, when the next may
// begin. A pass that takes longer than the period starts the next at once
// and counts as an overrun.
#ifndef CORVALIN_HOST_PASSPACER_H
#define CORVALIN_HOST_PASSPACER_H

#include <QtGlobal>

class PassPacer
{
public:
    // entries: the cyclic read list's size; rateMs 0: no pause between passes.
    void start(qint64 nowMs, int entries, int rateMs);

    // A cyclic request ended (done or given up); true when it completed a pass.
    bool cyclicEnded(qint64 nowMs);

    // How long the next cyclic read must still wait; 0: go on.
    qint64 waitMs(qint64 nowMs) const;

    // With a rate: the pass under way has taken a whole period and more.
    bool overrunning(qint64 nowMs) const { return rateMs_ > 0 && nowMs - passStartMs_ >= rateMs_; }

    qint64 passes() const { return passes_; }
    qint64 overruns() const { return overruns_; }
    bool lastOverran() const { return lastOverran_; }
    qint64 lastPassMs() const { return lastPassMs_; }

private:
    int entries_ = 0;
    int rateMs_ = 0;
    int served_ = 0;
    qint64 passStartMs_ = 0;
    qint64 nextStartMs_ = 0;
    qint64 lastPassMs_ = 0;
    qint64 passes_ = 0;
    qint64 overruns_ = 0;
    bool lastOverran_ = false;
};

#endif
