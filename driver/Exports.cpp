// The library's entry points: plain C functions that forward to the one
// driver object, built when the library is loaded and destroyed when it is
// unloaded. No exception leaves the library.
#include "corvalin/CorvalinApi.h"

#include "driver/AddressParser.h"
#include "driver/CorvalinDriver.h"

namespace {

Corvalin theDriver;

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
    return theDriver.setComInfo(comInfo);
}

void RegistCallBackFuncIntf(FinishNotify finishNotify, ChangeNotify changeNotify)
{
    theDriver.registerCallbacks(finishNotify, changeNotify);
}

void FlashLocalRegister(int value1, int value2, int value3)
{
    theDriver.flashLocalRegister(value1, value2, value3);
}

int QueryFinishFlag()
{
    return 1; // progress is the host's ComInfo finishFlag
}

int PLCAddressChangeIntef(int selector, QString *text)
{
    if (!text)
        return -1;
    return guarded(-1, [&] { return Address::parse(selector, *text); });
}

FrameInfo *ComCommunication()
{
    return guarded<FrameInfo *>(nullptr, [] { return theDriver.comCommunication(); });
}

ResultInfo *DataCom(QByteArray *reply, int length)
{
    static const QByteArray nothing;
    const QByteArray &bytes = reply ? *reply : nothing;
    ResultInfo *result = guarded<ResultInfo *>(nullptr, [&] { return theDriver.dataCom(bytes, length); });
    return result ? result : const_cast<ResultInfo *>(&theDriver.result());
}

int AddListReadVar(VarInfo *var)
{
    if (!var)
        return 0;
    return guarded(0, [&] { return theDriver.addListReadVar(*var); });
}

int AddListWriteVar(VarInfo *var, int mode)
{
    if (!var)
        return 0;
    return guarded(0, [&] { return theDriver.addListWriteVar(*var, mode); });
}

int AddListOnceReadVar(VarInfo *var, int mode)
{
    if (!var)
        return 0;
    return guarded(0, [&] { return theDriver.addListOnceReadVar(*var, mode); });
}

int ReCreatReadVarList(QList<VarDefInfo *> *definitions)
{
    static const QList<VarDefInfo *> none;
    const QList<VarDefInfo *> &defs = definitions ? *definitions : none;
    return guarded(0, [&] { return theDriver.reCreatReadVarList(defs); });
}

int GetRegisterData(int, int dataType, QString *addrText, int stationNo, QByteArray *out, int count)
{
    if (!addrText || !out)
        return 0;
    return guarded(0, [&] { return theDriver.getRegisterData(dataType, *addrText, stationNo, *out, count); });
}

int SetRegisterData(QString *hostText, int dataType, QString *addrText, int stationNo, QByteArray *bytes, int count,
                    int ownerKind, int ownerId)
{
    if (!hostText || !addrText || !bytes)
        return 0;
    return guarded(0, [&] {
        return theDriver.setRegisterData(*hostText, dataType, *addrText, stationNo, *bytes, count, ownerKind, ownerId);
    });
}

} // extern "C"
