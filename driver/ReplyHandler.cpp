// Judging the reply to the frame at the head of the send queue: result codes,
// retries, multi-frame requests, the list advance and the callbacks.
#include "driver/CorvalinDriver.h"

#include <QMutexLocker>

#include "corvalin/CorvalinApi.h"
#include "cache/ReplyCheck.h"
#include "cache/ReplyDecoder.h"

namespace {

// Owner kinds 0 to 11 are added to a failure code; any other counts as 0.
int ownerOffset(int ownerKind)
{
    return ownerKind >= 0 && ownerKind <= 11 ? ownerKind : 0;
}

bool isSuccess(int code)
{
    return code == ResultOk || code == ResultForeignOk;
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

ResultInfo *Corvalin::dataCom(const QByteArray &reply, int length)
{
    setResultCode(ResultOk);
    ComInfo *const com = m_comInfo.load(std::memory_order_acquire);
    if (m_sendQueue.isEmpty() || !com)
        return &m_result;

    const FrameInfo &head = *m_sendQueue.head();
    const bool ownLink = head.var.linkId == com->linkId;
    const int code = ownLink ? ownLinkOutcome(head, reply, length) : foreignLinkOutcome(head, reply, length);

    if (isSuccess(code)) {
        m_lastFailed = false;
        // Every request gets its full number of repeats: earlier sporadic
        // failures must not count against it.
        com->retryCount = 0;
        m_sendQueue.removeHead();
        ++m_frameIndex;
        mirrorProgress(*com);
        if (m_frameIndex < m_frameCount) {
            setResultCode(code);
            return &m_result;
        }
        if (ownLink) {
            // The pass count and the finish flag are also reset by a rebuild
            // on a host thread, so they change under the list lock only.
            QMutexLocker listLock(&m_listLock);
            if (com->finishFlag == 0 && ++m_passCount > m_readList.size()) {
                m_passCount = 0;
                com->finishFlag = 1;
            }
        }
    } else {
        m_lastFailed = true;
        {
            QMutexLocker listLock(&m_listLock);
            m_passCount = 0;
            com->finishFlag = 0;
        }
        // Compared before counting, so that a count the host left at the
        // largest int gives up instead of overflowing.
        if (com->retryCount < com->retryLimit) {
            ++com->retryCount;
            setResultCode(ResultRetrying);
            return &m_result;
        }
        com->retryCount = 0;
        m_sendQueue.clear();
    }

    QMutexLocker listLock(&m_listLock);
    advanceList(*com, ownLink);
    if (m_lastFailed) {
        notifyChange(m_result.ownerKind);
        purgeAfterFailure(*com);
    }
    m_result.resultCode = code;
    return &m_result;
}

int Corvalin::ownLinkOutcome(const FrameInfo &head, const QByteArray &reply, int length)
{
    const int expected = head.replyLen;
    const int k = ownerOffset(head.var.ownerKind);
    if (expected == 0 && length == 0)
        return ResultOk;   // a frame that expects no reply got none
    if (length == 0)
        return ResultNoReply + k;
    if (length != expected && expected != -1)
        return ResultWrongLength + k;
    switch (Cache::checkReply(head, reply, length)) {
    case Cache::ReplyReadOk:
        decode(head, reply);
        return ResultOk;
    case Cache::ReplyWriteAck:
        return ResultOk;
    default:
        return ResultInvalidReply + k;
    }
}

int Corvalin::foreignLinkOutcome(const FrameInfo &head, const QByteArray &reply, int length)
{
    const int expected = head.replyLen;
    const int k = ownerOffset(head.var.ownerKind);
    if (expected == 0 && length == 0)
        return ResultForeignOk;
    if (length == 0)
        return ResultForeignNoReply + k;
    if (length != expected && expected != -1)
        return ResultForeignWrongLength + k;
    const int verdict = Cache::checkReply(head, reply, length);
    if (verdict == Cache::ReplyInvalid)
        return ResultForeignInvalidReply + k;
    if (head.var.aux1 != -1)
        return ResultForeignOk;
    // A write acknowledgement carries no data to decode.
    if (verdict == Cache::ReplyReadOk)
        decode(head, reply);
    return m_frameIndex == 1 ? ResultForeignOk : ResultOk;
}

void Corvalin::decode(const FrameInfo &head, const QByteArray &reply)
{
    QMutexLocker cacheLock(&m_cacheLock);
    Cache::decodeReply(m_cache, head, m_frameIndex, reply);
}

void Corvalin::setResultCode(int code)
{
    QMutexLocker listLock(&m_listLock);
    m_result.resultCode = code;
}

namespace {
// The result record takes the served entry's words but never its value.
void takeEntry(ResultInfo &result, const VarInfo &entry)
{
    static_cast<VarInfo &>(result) = entry;
    result.value = QByteArray();
}
}

void Corvalin::advanceList(const ComInfo &com, bool ownLink)
{
    switch (m_result.listKind) {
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
            if (!groupGoesOn && m_finishNotify)
                m_finishNotify(com.notifyArg, head.ownerKind, head.ownerId, m_lastFailed ? 2 : 1);
        }
        takeEntry(m_result, m_onceList.first());
        m_onceList.removeFirst();
        break;
    case ListCyclic:
        if (!m_readList.isEmpty()) {
            takeEntry(m_result, m_readList.first());
            m_readList.append(m_readList.takeFirst());
        }
        break;
    default:
        break;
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
