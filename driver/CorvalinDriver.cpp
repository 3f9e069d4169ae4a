// The driver object's start and end, the configuration entry points and the
// list entry points.
#include "driver/CorvalinDriver.h"

#include <QMutexLocker>

#include "varlist/ReadListRebuild.h"
#include "varlist/VarLists.h"

Corvalin::Corvalin()
    : m_comInfo(nullptr)
    , m_finishNotify(nullptr)
    , m_changeNotify(nullptr)
    , m_result()
    , m_requestVariant(nullptr)
    , m_requestList(ListNone)
    , m_passCount(0)
    , m_readListReplaced(false)
    , m_replacedRead()
    , m_lastFailed(false)
    , m_frameIndex(0)
    , m_frameCount(0)
    , m_callbackThread(nullptr)
{
    m_result.listKind = ListNone;
    m_localRegister[0] = m_localRegister[1] = m_localRegister[2] = 0;
}

// Members go in reverse order: the cache, the queue and the lists free their
// entries; no callback is called and the host's settings are not touched.
Corvalin::~Corvalin() {}

ComInfo *Corvalin::setComInfo(ComInfo *comInfo)
{
    if (comInfo) {
        comInfo->spare1 = 0;
        comInfo->spare2 = 0;
    }
    // Release: a thread that loads the pointer sees the record as it was
    // handed over.
    m_comInfo.store(comInfo, std::memory_order_release);
    return comInfo;
}

void Corvalin::registerCallbacks(FinishNotify finishNotify, ChangeNotify changeNotify)
{
    m_finishNotify.store(finishNotify, std::memory_order_release);
    m_changeNotify.store(changeNotify, std::memory_order_release);
}

void Corvalin::flashLocalRegister(int value1, int value2, int value3)
{
    QMutexLocker localLock(&m_localLock);
    m_localRegister[0] = value1;
    m_localRegister[1] = value2;
    m_localRegister[2] = value3;
}

void Corvalin::localRegisters(int values[3]) const
{
    QMutexLocker localLock(&m_localLock);
    for (int i = 0; i < 3; ++i)
        values[i] = m_localRegister[i];
}

int Corvalin::addListReadVar(const VarInfo &var)
{
    if (inCallback())
        return 0;
    QMutexLocker listLock(&m_listLock);
    return VarList::appendRead(m_readList, var);
}

int Corvalin::addListWriteVar(const VarInfo &var, int mode)
{
    if (inCallback())
        return 0;
    QMutexLocker listLock(&m_listLock);
    return VarList::queueWrite(m_writeList, var, mode);
}

int Corvalin::addListOnceReadVar(VarInfo &var, int mode)
{
    if (inCallback())
        return 0; // and the record is left as it was
    if (mode == 1) {
        QMutexLocker listLock(&m_listLock);
        return VarList::appendOnce(m_onceList, var);
    }
    // Splitting needs the link settings: without them nothing is queued.
    const ComInfo *const com = m_comInfo.load(std::memory_order_acquire);
    if (!com)
        return 0;
    int parsedAddr = 0;
    if (!VarList::prepareOnceRead(var, *com, &parsedAddr))
        return 0;
    const int blockLen = com->blockLen;
    QMutexLocker listLock(&m_listLock);
    return VarList::queueOnceRead(m_onceList, var, parsedAddr, blockLen);
}

int Corvalin::reCreatReadVarList(const QList<VarDefInfo *> &definitions)
{
    if (inCallback())
        return 0;
    ComInfo *const com = m_comInfo.load(std::memory_order_acquire);
    QMutexLocker listLock(&m_listLock);
    if (!m_readListReplaced && !m_readList.isEmpty()) {
        // The first change since the last cyclic read was built: the entry
        // that read is of (if one is out) is still the list's next one.
        m_readList.headInto(m_replacedRead);
    }
    m_readListReplaced = true;
    if (definitions.isEmpty() || !com) {
        // Nothing to build from (or no settings to build with): the list is
        // emptied and the pass count and finish flag are left alone.
        m_readList.clear();
        return 0;
    }
    m_passCount = 0;
    com->finishFlag = 0;
    return VarList::rebuildReadList(m_readList, definitions, *com);
}

void Corvalin::updateRegisterCache(const VarInfo &var)
{
    QMutexLocker cacheLock(&m_cacheLock);
    Cache::storeWrite(m_cache, var);
}

// The callbacks are host code called with the list lock held and the lists in
// the middle of a change: whatever one throws is caught here, so that nothing
// crosses the library's C boundary and the driver finishes the change as
// after a callback that returned.
void Corvalin::notifyChange(int ownerKind)
{
    // Loaded once: the host may register others, or none, meanwhile.
    const ChangeNotify changeNotify = m_changeNotify.load(std::memory_order_acquire);
    if (!changeNotify)
        return;
    QList<VarInfo> changed; // always empty: the host reads nothing from it
    const CallbackScope scope(m_callbackThread);
    try {
        changeNotify(&changed, ownerKind, 1);
    } catch (...) {
    }
}

void Corvalin::notifyFinish(int notifyArg, int ownerKind, int ownerId, int status)
{
    const FinishNotify finishNotify = m_finishNotify.load(std::memory_order_acquire);
    if (!finishNotify)
        return;
    const CallbackScope scope(m_callbackThread);
    try {
        finishNotify(notifyArg, ownerKind, ownerId, status);
    } catch (...) {
    }
}
