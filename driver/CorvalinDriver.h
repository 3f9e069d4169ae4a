// The driver object: all state of the driver, and the work behind every
// export. The library holds one instance; tests may make their own.
//
// Locks: m_listLock guards the three lists, the scheduler's choice and the
// result record; m_cacheLock guards the register cache. The list lock is
// always taken first, and never while the cache lock is held. m_localLock
// guards the three values of FlashLocalRegister and nests in nothing.
//
// The host may hand over another settings record, or none, at any time: every
// entry point reads the record pointer once and works on that copy. The
// progress of the request in flight (frame index and count) is the driver's
// own and is mirrored into whichever record is current after every change, so
// a switch in the middle of a multi-frame request neither loses nor
// misplaces a frame.
#ifndef CORVALIN_DRIVER_H
#define CORVALIN_DRIVER_H

#include <QMutex>
#include <QThread>
#include <atomic>

#include "corvalin/CorvalinApi.h"
#include "corvalin/CorvalinGlobal.h"
#include "corvalin/HostRecords.h"
#include "driver/Scheduler.h"
#include "driver/SendQueue.h"
#include "cache/RegisterCache.h"
#include "varlist/ReadList.h"

struct ProtocolVariant;

class Corvalin
{
public:
    CORVALIN_EXPORT Corvalin();
    ~Corvalin();
    Corvalin(const Corvalin &) = delete;
    Corvalin &operator=(const Corvalin &) = delete;

    // Link settings and callbacks.
    ComInfo *setComInfo(ComInfo *comInfo);
    void registerCallbacks(FinishNotify finishNotify, ChangeNotify changeNotify);
    void flashLocalRegister(int value1, int value2, int value3);

    // The poll pair.
    FrameInfo *comCommunication();
    ResultInfo *dataCom(const QByteArray &reply, int length);

    // The variable lists.
    int addListReadVar(const VarInfo &var);
    int addListWriteVar(const VarInfo &var, int mode);
    int addListOnceReadVar(VarInfo &var, int mode);
    int reCreatReadVarList(const QList<VarDefInfo *> &definitions);

    // The register cache.
    int getRegisterData(int dataType, const QString &addrText, int stationNo, QByteArray &out, int count);
    int setRegisterData(const QString &hostText, int dataType, const QString &addrText, int stationNo,
                        const QByteArray &bytes, int count, int ownerKind, int ownerId);

    // Read-only views for tests, benchmarks and diagnostics. Not locked:
    // call them from the poll thread while no other thread changes the lists.
    const ComInfo *comInfo() const { return m_comInfo.load(); }
    const VarList::ReadList &readList() const { return m_readList; }
    const QList<VarInfo> &writeList() const { return m_writeList; }
    const QList<VarInfo> &onceList() const { return m_onceList; }
    const SendQueue &sendQueue() const { return m_sendQueue; }
    const RegisterCache &registerCache() const { return m_cache; }
    const ResultInfo &result() const { return m_result; }
    int writeTurns() const { return m_scheduler.writeTurns(); }
    int onceTurns() const { return m_scheduler.onceTurns(); }
    int passCount() const { return m_passCount; }
    bool lastFailed() const { return m_lastFailed.load(); }
    int frameIndex() const { return m_frameIndex; }
    int frameCount() const { return m_frameCount; }
    // The values of the last FlashLocalRegister; any thread.
    void localRegisters(int values[3]) const;

private:
    // Builders; the list lock is held. com is the settings record the entry
    // point read, variant the table for its protocol variant.
    // A read of var, or of the cyclic list's next entry when var is null.
    void buildRead(ComInfo &com, const ProtocolVariant &variant, const VarInfo *var);
    void buildWrite(ComInfo &com, const ProtocolVariant &variant, const VarInfo &var);
    void requestQueued(ComInfo &com, const ProtocolVariant &variant);
    void mirrorProgress(ComInfo &com) const;

    // Reply handling.
    void decode(const FrameInfo &head, const QByteArray &reply);
    // The list of the request just finished advances (list lock held).
    void advanceList(const ComInfo &com, bool ownLink);
    void purgeAfterFailure(const ComInfo &com); // list lock held

    // Queues the blocks of a SetRegisterData write one at a time; the size
    // of the write list after the last block taken, 0 when none was.
    int queueWriteBlocks(const VarInfo &whole, int blockLen);
    // The host's callbacks; nothing they throw gets out.
    void notifyChange(int ownerKind);
    void notifyFinish(int notifyArg, int ownerKind, int ownerId, int status);

    void updateRegisterCache(const VarInfo &var); // takes the cache lock

    // Whether the calling thread is inside one of the host's callbacks, which
    // run with the list lock held: an entry point that takes the list lock
    // then refuses the call instead of waiting for ever on the lock.
    bool inCallback() const
    {
        const Qt::HANDLE thread = m_callbackThread.load(std::memory_order_relaxed);
        return thread != nullptr && thread == QThread::currentThreadId();
    }
    // Marks the calling thread as inside a callback for the scope's life.
    class CallbackScope
    {
    public:
        explicit CallbackScope(std::atomic<Qt::HANDLE> &thread) : m_thread(thread)
        {
            m_thread.store(QThread::currentThreadId(), std::memory_order_relaxed);
        }
        ~CallbackScope() { m_thread.store(nullptr, std::memory_order_relaxed); }
        CallbackScope(const CallbackScope &) = delete;
        CallbackScope &operator=(const CallbackScope &) = delete;

    private:
        std::atomic<Qt::HANDLE> &m_thread;
    };

    std::atomic<ComInfo *> m_comInfo;
    VarList::ReadList m_readList;
    QList<VarInfo> m_writeList;
    QList<VarInfo> m_onceList;
    SendQueue m_sendQueue;
    RegisterCache m_cache;
    // Set on any thread at any time: each call of one loads it once (acquire:
    // the callback sees what the host did before it registered it).
    std::atomic<FinishNotify> m_finishNotify;
    std::atomic<ChangeNotify> m_changeNotify;
    QMutex m_listLock;
    QMutex m_cacheLock;
    ResultInfo m_result;
    Scheduler m_scheduler;
    const ProtocolVariant *m_requestVariant; // the table the queued frames were built with
    // The list the request out came from (a CorvalinListKind). The result
    // record shows it, but the host may write there: it is never read back.
    int m_requestList;
    int m_passCount;
    // The host rebuilt or emptied the cyclic list since its read now out was
    // built: the list's next entry is no longer the one being read, which
    // m_replacedRead holds (taken from the list, not from the frame record,
    // which is the host's to write).
    bool m_readListReplaced;
    VarInfo m_replacedRead;
    std::atomic<bool> m_lastFailed; // also read by SetRegisterData on host threads
    int m_frameIndex;               // poll thread only, mirrored into the record
    int m_frameCount;
    // The thread in a callback, or null. Only that thread ever finds its own
    // identifier here, so relaxed loads and stores suffice.
    std::atomic<Qt::HANDLE> m_callbackThread;
    mutable QMutex m_localLock;
    int m_localRegister[3];
};

#endif
