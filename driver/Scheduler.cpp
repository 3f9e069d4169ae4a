// Choosing the next request: writes, then one-shot reads, then cyclic reads,
// with at most five writes and five one-shot reads in a row.
#include "driver/CorvalinDriver.h"

#include <QMutexLocker>

#include "protocol/ReadRequests.h"
#include "protocol/WriteRequests.h"

namespace {
const int MaxTurnsInARow = 5;
}

FrameInfo *Corvalin::comCommunication()
{
    if (!m_comInfo)
        return 0;

    QMutexLocker listLock(&m_listLock);
    if (!m_sendQueue.isEmpty())
        return m_sendQueue.head();

    if (!m_writeList.isEmpty() && m_writeTurns < MaxTurnsInARow) {
        m_result.listKind = 1;
        buildWrite(m_writeList.first());
        ++m_writeTurns;
    } else if (!m_onceList.isEmpty() && m_onceTurns < MaxTurnsInARow) {
        m_result.listKind = 2;
        buildRead(m_onceList.first());
        ++m_onceTurns;
    } else if (!m_readList.isEmpty()) {
        m_result.listKind = 0;
        buildRead(m_readList.first());
        m_writeTurns = 0;
        m_onceTurns = 0;
    } else {
        m_writeTurns = 0;
        m_onceTurns = 0;
        m_comInfo->finishFlag = 1;
    }
    return m_sendQueue.head();   // null when nothing was built
}

void Corvalin::queueFrames(const QList<FrameInfo> &frames)
{
    for (const FrameInfo &frame : frames)
        m_sendQueue.append(frame);
    m_comInfo->frameIndex = 0;
    m_comInfo->frameCount = frames.size();
}

void Corvalin::buildRead(const VarInfo &var)
{
    queueFrames(Protocol::readRequest(m_comInfo->variant, var));
}

// The list lock is held: the cache update nests the cache lock inside it.
void Corvalin::buildWrite(const VarInfo &head)
{
    const VarInfo var = head;   // the head may leave the list below
    if (m_comInfo->variant != 0) {
        queueFrames(QList<FrameInfo>() << Protocol::writeB(var));
        updateRegisterCache(var);
        return;
    }

    FrameInfo frame;
    const bool built = Protocol::writeA(var, &frame);
    if (built)
        queueFrames(QList<FrameInfo>() << frame);
    notifyChange(var.ownerKind);
    if (!m_lastFailed)
        updateRegisterCache(var);
    // A write no frame can be built for would stay at the head for ever and
    // hold back every write queued behind it.
    if (!built)
        m_writeList.removeFirst();
}
