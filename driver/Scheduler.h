// Which list the next request comes from: writes first, then one-shot reads,
// then cyclic reads, with at most five writes and five one-shot reads in a
// row, so that neither starves the cyclic list. The driver calls it under the
// list lock.
#ifndef CORVALIN_DRIVER_SCHEDULER_H
#define CORVALIN_DRIVER_SCHEDULER_H

class Scheduler
{
public:
    static constexpr int MaxTurnsInARow = 5;

    // The list to serve (a CorvalinListKind) given which lists hold work, or
    // ListNone when none does. Counts the turn.
    int next(bool writesWaiting, bool onceWaiting, bool cyclicWaiting);

    int writeTurns() const { return m_writeTurns; }
    int onceTurns() const { return m_onceTurns; }

private:
    int m_writeTurns = 0;
    int m_onceTurns = 0;
};

#endif
