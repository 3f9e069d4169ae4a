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
    if (!com || inCallback())
        return nullptr;

    QMutexLocker listLock(&m_listLock);
    if (!m_sendQueue.isEmpty()) {
        mirrorProgress(*com); // the record may be new since the request was built
        return m_sendQueue.head();
    }

    const ProtocolVariant &variant = protocolVariant(com->variant);
    const int list = m_scheduler.next(!m_writeList.isEmpty(), !m_onceList.isEmpty(), !m_readList.isEmpty());
    if (list != ListNone)
        m_requestList = m_result.listKind = list;
    switch (list) {
    case ListWrite: buildWrite(*com, variant, m_writeList.first()); break;
    case ListOnce: buildRead(*com, variant, &m_onceList.first()); break;
    case ListCyclic:
        m_readListReplaced = false;
        buildRead(*com, variant, nullptr);
        break;
    default: com->finishFlag = 1; break;
    }
    return m_sendQueue.head(); // null when nothing was built
}

// The send queue holds the frames of the request just built.
void Corvalin::requestQueued(ComInfo &com, const ProtocolVariant &variant)
{
    m_sendQueue.keepOwnCopies();
    m_requestVariant = &variant;
    m_frameIndex = 0;
    m_frameCount = m_sendQueue.size();
    mirrorProgress(com);
}

// The record shows the progress; the driver never reads it back from there,
// as the host may switch records between two frames of one request.
void Corvalin::mirrorProgress(ComInfo &com) const
{
    com.frameIndex = m_frameIndex;
    com.frameCount = m_frameCount;
}

// The frames are built in the queue's own records (the queue is empty here),
// each byte array reused: a read costs no allocation once the records exist.
void Corvalin::buildRead(ComInfo &com, const ProtocolVariant &variant, const VarInfo *var)
{
    try {
        FrameInfo &first = m_sendQueue.appendRecord();
        if (var)
            first.var = *var;
        else
            m_readList.headInto(first.var);
        const int frames = variant.readFrames(first.var);
        variant.fillRead(first, 0);
        for (int i = 1; i < frames; ++i) {
            FrameInfo &next = m_sendQueue.appendRecord();
            next.var = first.var;
            variant.fillRead(next, i);
        }
    } catch (...) {
        m_sendQueue.clear(); // nothing half built is sent
        throw;
    }
    requestQueued(com, variant);
}

// The list lock is held: the cache update nests the cache lock inside it.
void Corvalin::buildWrite(ComInfo &com, const ProtocolVariant &variant, const VarInfo &head)
{
    const VarInfo var = head; // the head may leave the list below
    FrameInfo frame;
    const bool built = variant.buildWrite(var, &frame);
    if (built) {
        m_sendQueue.append(frame);
        requestQueued(com, variant);
    }
    if (variant.notifiesWrites)
        notifyChange(var.ownerKind);
    if (variant.cachesWritesWhileFailing || !m_lastFailed)
        updateRegisterCache(var);
    // A write no frame can be built for would stay at the head for ever and
    // hold back every write queued behind it.
    if (!built)
        m_writeList.removeFirst();
}
