#include "PassPacer.h"

void PassPacer::start(qint64 nowMs, int entries, int rateMs)
{
    entries_ = entries;
    rateMs_ = rateMs;
    served_ = 0;
    passStartMs_ = nowMs;
    nextStartMs_ = nowMs;
    passes_ = 0;
    overruns_ = 0;
}

bool PassPacer::cyclicEnded(qint64 nowMs)
{
    if (entries_ <= 0 || ++served_ < entries_)
        return false;
    served_ = 0;
    ++passes_;
    lastPassMs_ = nowMs - passStartMs_;
    lastOverran_ = rateMs_ > 0 && lastPassMs_ > rateMs_;
    if (lastOverran_)
        ++overruns_;
    // The next pass keeps to the period's grid while passes fit in it.
    nextStartMs_ = rateMs_ > 0 && !lastOverran_ ? passStartMs_ + rateMs_ : nowMs;
    passStartMs_ = nextStartMs_;
    return true;
}

qint64 PassPacer::waitMs(qint64 nowMs) const
{
    return nextStartMs_ > nowMs ? nextStartMs_ - nowMs : 0;
}
