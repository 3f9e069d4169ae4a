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
    ComInfo *const com = m_comInfo.load(std::memory_order_acquire);
    if (!com)
        return 0;

    QMutexLocker listLock(&m_listLock);
    if (!m_sendQueue.isEmpty())
        return m_sendQueue.head();

    if (!m_writeList.isEmpty() && m_writeTurns < MaxTurnsInARow) {
        m_result.listKind = ListWrite;
        buildWrite(*com, m_writeList.first());
        ++m_writeTurns;
    } else if (!m_onceList.isEmpty() && m_onceTurns < MaxTurnsInARow) {
        m_result.listKind = ListOnce;
        buildRead(*com, m_onceList.first());
        ++m_onceTurns;
    } else if (!m_readList.isEmpty()) {
        m_result.listKind = ListCyclic;
        buildRead(*com, m_readList.first());
        m_writeTurns = 0;
        m_onceTurns = 0;
    } else {
        m_writeTurns = 0;
        m_onceTurns = 0;
        com->finishFlag = 1;
    }
    return m_sendQueue.head();   // null when nothing was built
}

void Corvalin::queueFrames(ComInfo &com, const QList<FrameInfo> &frames)
{
    for (const FrameInfo &frame : frames)
        m_sendQueue.append(frame);
    m_frameIndex = 0;
    m_frameCount = frames.size();
    mirrorProgress(com);
}

// The record shows the progress; the driver never reads it back from there,
// as the host may switch records between two frames of one request.
void Corvalin::mirrorProgress(ComInfo &com) const
{
    com.frameIndex = m_frameIndex;
    com.frameCount = m_frameCount;
}

void Corvalin::buildRead(ComInfo &com, const VarInfo &var)
{
    queueFrames(com, Protocol::readRequest(com.variant, var));
}

// The list lock is held: the cache update nests the cache lock inside it.
void Corvalin::buildWrite(ComInfo &com, const VarInfo &head)
{
    const VarInfo var = head;   // the head may leave the list below
    if (com.variant != 0) {
        queueFrames(com, QList<FrameInfo>() << Protocol::writeB(var));
        updateRegisterCache(var);
        return;
    }

    FrameInfo frame;
    const bool built = Protocol::writeA(var, &frame);
    if (built)
        queueFrames(com, QList<FrameInfo>() << frame);
    notifyChange(var.ownerKind);
    if (!m_lastFailed)
        updateRegisterCache(var);
    // A write no frame can be built for would stay at the head for ever and
    // hold back every write queued behind it.
    if (!built)
        m_writeList.removeFirst();
}
