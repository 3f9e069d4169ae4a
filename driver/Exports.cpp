// The library's entry points: plain C functions that forward to the one
// driver object, built when the library is loaded and destroyed when it is
// unloaded or the process exits. No exception leaves the library.
#include "corvalin/CorvalinApi.h"

#include <atomic>

#include "driver/AddressParser.h"
#include "driver/CorvalinDriver.h"

namespace {

// Set when the driver object's destruction begins. A flag with no
// destructor, so that it still reads true afterwards: a call that comes after
// (from the host's static destructors, its exit handlers or a poll thread
// still running while the process exits) is answered as by a driver with
// nothing to do, instead of working on destroyed lists.
std::atomic<bool> driverGone(false);

struct Driver
{
    Corvalin object;
    ~Driver() { driverGone.store(true, std::memory_order_release); }
};
Driver theDriverInstance;
Corvalin &theDriver = theDriverInstance.object;

bool gone()
{
    return driverGone.load(std::memory_order_acquire);
}

// DataCom's record once the driver is gone: no request out. Never destroyed.
ResultInfo *noDriverResult()
{
    static ResultInfo *const record = [] {
        ResultInfo *const r = new ResultInfo();
        r->resultCode = ResultOk;
        r->listKind = ListNone;
        return r;
    }();
    return record;
}

template <typename Result, typename Work>
Result guarded(Result fallback, Work work)
{
    try {
        return work();
    } catch (...) {
        return fallback;
    }
}

} // namespace

extern "C" {

ComInfo *SetComInfo(ComInfo *comInfo)
{
    if (gone())
        return comInfo;
    return theDriver.setComInfo(comInfo);
}

void RegistCallBackFuncIntf(FinishNotify finishNotify, ChangeNotify changeNotify)
{
    if (gone())
        return;
    theDriver.registerCallbacks(finishNotify, changeNotify);
}

void FlashLocalRegister(int value1, int value2, int value3)
{
    if (gone())
        return;
    theDriver.flashLocalRegister(value1, value2, value3);
}

int QueryFinishFlag()
{
    return 1; // progress is the host's ComInfo finishFlag
}

int PLCAddressChangeIntef(int selector, QString *text)
{
    if (!text || gone())
        return -1;
    return guarded(-1, [&] { return Address::parse(selector, *text); });
}

FrameInfo *ComCommunication()
{
    if (gone())
        return nullptr;
    return guarded<FrameInfo *>(nullptr, [] { return theDriver.comCommunication(); });
}

ResultInfo *DataCom(QByteArray *reply, int length)
{
    if (gone())
        return noDriverResult();
    static const QByteArray nothing;
    const QByteArray &bytes = reply ? *reply : nothing;
    ResultInfo *result = guarded<ResultInfo *>(nullptr, [&] { return theDriver.dataCom(bytes, length); });
    return result ? result : const_cast<ResultInfo *>(&theDriver.result());
}

int AddListReadVar(VarInfo *var)
{
    if (!var || gone())
        return 0;
    return guarded(0, [&] { return theDriver.addListReadVar(*var); });
}

int AddListWriteVar(VarInfo *var, int mode)
{
    if (!var || gone())
        return 0;
    return guarded(0, [&] { return theDriver.addListWriteVar(*var, mode); });
}

int AddListOnceReadVar(VarInfo *var, int mode)
{
    if (!var || gone())
        return 0;
    return guarded(0, [&] { return theDriver.addListOnceReadVar(*var, mode); });
}

int ReCreatReadVarList(QList<VarDefInfo *> *definitions)
{
    if (gone())
        return 0;
    static const QList<VarDefInfo *> none;
    const QList<VarDefInfo *> &defs = definitions ? *definitions : none;
    return guarded(0, [&] { return theDriver.reCreatReadVarList(defs); });
}

int GetRegisterData(int, int dataType, QString *addrText, int stationNo, QByteArray *out, int count)
{
    if (!addrText || !out || gone())
        return 0;
    return guarded(0, [&] { return theDriver.getRegisterData(dataType, *addrText, stationNo, *out, count); });
}

int SetRegisterData(QString *hostText, int dataType, QString *addrText, int stationNo, QByteArray *bytes, int count,
                    int ownerKind, int ownerId)
{
    if (!hostText || !addrText || !bytes || gone())
        return 0;
    return guarded(0, [&] {
        return theDriver.setRegisterData(*hostText, dataType, *addrText, stationNo, *bytes, count, ownerKind, ownerId);
    });
}

} // extern "C"
