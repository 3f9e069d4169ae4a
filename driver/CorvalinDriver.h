// The driver object: all state of the driver, and the work behind every
// export. The library holds one instance; tests may make their own.
//
// Locks: m_listLock guards the three lists, the scheduler's choice and the
// result record; m_cacheLock guards the register cache. The list lock is
// always taken first, and never while the cache lock is held.
#ifndef CORVALIN_DRIVER_H
#define CORVALIN_DRIVER_H

#include <QMutex>
#include <atomic>

#include "corvalin/CorvalinGlobal.h"
#include "corvalin/HostRecords.h"
#include "driver/SendQueue.h"
#include "cache/RegisterCache.h"

class Corvalin
{
public:
    CORVALIN_EXPORT Corvalin();
    ~Corvalin();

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
    const ComInfo *comInfo() const { return m_comInfo; }
    const QList<VarInfo> &readList() const { return m_readList; }
    const QList<VarInfo> &writeList() const { return m_writeList; }
    const QList<VarInfo> &onceList() const { return m_onceList; }
    const SendQueue &sendQueue() const { return m_sendQueue; }
    const RegisterCache &registerCache() const { return m_cache; }
    const ResultInfo &result() const { return m_result; }
    int writeTurns() const { return m_writeTurns; }
    int onceTurns() const { return m_onceTurns; }
    int passCount() const { return m_passCount; }
    bool lastFailed() const { return m_lastFailed.load(); }

private:
    Corvalin(const Corvalin &);
    Corvalin &operator=(const Corvalin &);

    // Scheduler and builders; the list lock is held.
    void buildRead(const VarInfo &var);
    void buildWrite(const VarInfo &var);
    void queueFrames(const QList<FrameInfo> &frames);

    // Reply handling.
    int ownLinkOutcome(const FrameInfo &head, const QByteArray &reply, int length);
    int foreignLinkOutcome(const FrameInfo &head, const QByteArray &reply, int length);
    void decode(const FrameInfo &head, const QByteArray &reply);
    void advanceList(bool ownLink);          // list lock held
    void purgeAfterFailure();                // list lock held
    void setResultCode(int code);            // takes the list lock
    void notifyChange(int ownerKind);

    void updateRegisterCache(const VarInfo &var);   // takes the cache lock

    ComInfo *m_comInfo;
    QList<VarInfo> m_readList;
    QList<VarInfo> m_writeList;
    QList<VarInfo> m_onceList;
    SendQueue m_sendQueue;
    RegisterCache m_cache;
    FinishNotify m_finishNotify;
    ChangeNotify m_changeNotify;
    QMutex m_listLock;
    QMutex m_cacheLock;
    ResultInfo m_result;
    int m_writeTurns;
    int m_onceTurns;
    int m_passCount;
    std::atomic<bool> m_lastFailed;   // also read by SetRegisterData on host threads
    int m_localRegister[3];
};

#endif
