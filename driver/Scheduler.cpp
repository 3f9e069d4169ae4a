// Choosing the next request (the turn policy of Scheduler.h) and building
// its frames with the builders of the settings' protocol variant.
#include "driver/CorvalinDriver.h"

#include <QMutexLocker>

#include "driver/ProtocolVariant.h"

int Scheduler::next(bool writesWaiting, bool onceWaiting, bool cyclicWaiting)
{
    if (writesWaiting && m_writeTurns < MaxTurnsInARow) {
        ++m_writeTurns;
        return ListWrite;
    }
    if (onceWaiting && m_onceTurns < MaxTurnsInARow) {
        ++m_onceTurns;
        return ListOnce;
    }
    // A cyclic turn, or none at all, gives the others their turns again.
    m_writeTurns = 0;
    m_onceTurns = 0;
    return cyclicWaiting ? ListCyclic : ListNone;
}

FrameInfo *Corvalin::comCommunication()
{
    ComInfo *const com = m_comInfo.load(std::memory_order_acquire);
    if (!com)
        return nullptr;

    QMutexLocker listLock(&m_listLock);
    if (!m_sendQueue.isEmpty()) {
        mirrorProgress(*com); // the record may be new since the request was built
        return m_sendQueue.head();
    }

    const ProtocolVariant &variant = protocolVariant(com->variant);
    const int list = m_scheduler.next(!m_writeList.isEmpty(), !m_onceList.isEmpty(), !m_readList.isEmpty());
    switch (list) {
    case ListWrite:
        m_result.listKind = list;
        buildWrite(*com, variant, m_writeList.first());
        break;
    case ListOnce:
        m_result.listKind = list;
        buildRead(*com, variant, m_onceList.first());
        break;
    case ListCyclic:
        m_result.listKind = list;
        buildRead(*com, variant, m_readList.first());
        break;
    default: com->finishFlag = 1; break;
    }
    return m_sendQueue.head(); // null when nothing was built
}

void Corvalin::queueFrames(ComInfo &com, const ProtocolVariant &variant, const QList<FrameInfo> &frames)
{
    for (const FrameInfo &frame : frames)
        m_sendQueue.append(frame);
    m_requestVariant = &variant;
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

void Corvalin::buildRead(ComInfo &com, const ProtocolVariant &variant, const VarInfo &var)
{
    queueFrames(com, variant, variant.buildRead(var));
}

// The list lock is held: the cache update nests the cache lock inside it.
void Corvalin::buildWrite(ComInfo &com, const ProtocolVariant &variant, const VarInfo &head)
{
    const VarInfo var = head; // the head may leave the list below
    FrameInfo frame;
    const bool built = variant.buildWrite(var, &frame);
    if (built)
        queueFrames(com, variant, QList<FrameInfo>() << frame);
    if (variant.notifiesWrites)
        notifyChange(var.ownerKind);
    if (variant.cachesWritesWhileFailing || !m_lastFailed)
        updateRegisterCache(var);
    // A write no frame can be built for would stay at the head for ever and
    // hold back every write queued behind it.
    if (!built)
        m_writeList.removeFirst();
}
