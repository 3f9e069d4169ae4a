// What a reply to the frame at the head of the send queue leads to: its result
// code (judged in ReplyOutcome.cpp), the decoding, retries, multi-frame
// requests, the list advance and the callbacks.
#include "driver/CorvalinDriver.h"

#include <QMutexLocker>

#include "corvalin/CorvalinApi.h"
#include "driver/ProtocolVariant.h"
#include "driver/ReplyOutcome.h"

namespace {

// The result record takes the served entry's words but never its value.
void takeEntry(ResultInfo &result, const VarInfo &entry)
{
    static_cast<VarInfo &>(result) = entry;
    result.value = QByteArray();
}

void removeStation(QList<VarInfo> &list, int stationNo)
{
    for (int i = 0; i < list.size();) {
        if (list.at(i).stationNo == stationNo)
            list.removeAt(i);
        else
            ++i;
    }
}

} // namespace

// One list lock for the whole reply: the result record, the pass count and
// the finish flag change under it, and the decoding nests the cache lock in
// it (list lock first, as everywhere).
ResultInfo *Corvalin::dataCom(const QByteArray &reply, int length)
{
    if (inCallback())
        return &m_result; // judged nothing; the call around it fills the record
    QMutexLocker listLock(&m_listLock);
    m_result.resultCode = ResultOk;
    ComInfo *const com = m_comInfo.load(std::memory_order_acquire);
    if (m_sendQueue.isEmpty() || !com) {
        // No request is out (none was built, or its last reply came
        // already), or none can be judged without settings: the record
        // names no list and no variable, so that a stray reply never
        // repeats the request before as a success.
        takeEntry(m_result, VarInfo());
        m_result.resultCode = ResultOk;
        m_result.listKind = ListNone;
        return &m_result;
    }
    // A record switched in since the last call shows the request's progress
    // now, also when this reply fails and nothing else changes it; the
    // result record shows the request's list, whatever was written there.
    mirrorProgress(*com);
    m_result.listKind = m_requestList;

    // Judged and decoded from the driver's copy of the frame: the host may
    // have written into the record it was handed (SendQueue.h).
    const FrameInfo &head = m_sendQueue.ownHead();
    const bool ownLink = head.var.linkId == com->linkId;
    const ReplyOutcome outcome = judgeReply(*m_requestVariant, head, reply, length, ownLink, m_frameIndex);
    if (outcome.decode)
        decode(head, reply);
    const int code = outcome.code;

    if (isSuccess(code)) {
        m_lastFailed = false;
        // Every request gets its full number of repeats: earlier sporadic
        // failures must not count against it.
        com->retryCount = 0;
        m_sendQueue.removeHead();
        ++m_frameIndex;
        mirrorProgress(*com);
        if (m_frameIndex < m_frameCount) {
            m_result.resultCode = code;
            return &m_result;
        }
        // The pass count and the finish flag are also reset by a rebuild on
        // a host thread, so they change under the list lock only.
        if (ownLink && com->finishFlag == 0 && ++m_passCount > m_readList.size()) {
            m_passCount = 0;
            com->finishFlag = 1;
        }
    } else {
        m_lastFailed = true;
        m_passCount = 0;
        com->finishFlag = 0;
        // Compared before counting, so that a count the host left at the
        // largest int gives up instead of overflowing.
        if (com->retryCount < com->retryLimit) {
            ++com->retryCount;
            m_result.resultCode = ResultRetrying;
            return &m_result;
        }
        com->retryCount = 0;
        m_sendQueue.clear();
    }

    advanceList(*com, ownLink);
    if (m_lastFailed) {
        notifyChange(m_result.ownerKind);
        purgeAfterFailure(*com);
    }
    m_result.resultCode = code;
    return &m_result;
}

void Corvalin::decode(const FrameInfo &head, const QByteArray &reply)
{
    QMutexLocker cacheLock(&m_cacheLock);
    m_requestVariant->decode(m_cache, head, m_frameIndex, reply);
}

void Corvalin::advanceList(const ComInfo &com, bool ownLink)
{
    switch (m_requestList) {
    case ListWrite:
        if (!m_writeList.isEmpty()) {
            takeEntry(m_result, m_writeList.first());
            m_writeList.removeFirst();
        }
        break;
    case ListOnce:
        if (m_onceList.isEmpty())
            break;
        if (ownLink) {
            const VarInfo &head = m_onceList.first();
            bool groupGoesOn = false;
            for (int i = 1; i < m_onceList.size() && !groupGoesOn; ++i)
                groupGoesOn = m_onceList.at(i).ownerKind == head.ownerKind && m_onceList.at(i).ownerId == head.ownerId;
            if (!groupGoesOn)
                notifyFinish(com.notifyArg, head.ownerKind, head.ownerId, m_lastFailed ? 2 : 1);
        }
        takeEntry(m_result, m_onceList.first());
        m_onceList.removeFirst();
        break;
    case ListCyclic:
        if (m_readListReplaced) {
            // A list rebuilt or emptied while the read was out: the result
            // names the variable read, and the new list begins at its first
            // entry.
            takeEntry(m_result, m_replacedRead);
        } else if (!m_readList.isEmpty()) {
            m_readList.headInto(m_result);
            m_result.value = QByteArray();
            m_readList.rotate();
        }
        break;
    default: break;
    }
}

// After a request was given up, the queued work of its station goes too (all
// of it in single-station operation).
void Corvalin::purgeAfterFailure(const ComInfo &com)
{
    if (com.multiStation != 0) {
        removeStation(m_onceList, m_result.stationNo);
        removeStation(m_writeList, m_result.stationNo);
    } else {
        m_onceList.clear();
        m_writeList.clear();
    }
}
