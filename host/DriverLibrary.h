// Loads the driver library at run time and resolves every export by its
// plain name; the poll tool never links the driver.
#ifndef CORVALIN_HOST_DRIVERLIBRARY_H
#define CORVALIN_HOST_DRIVERLIBRARY_H

#include "corvalin/CorvalinApi.h"

#include <QLibrary>
#include <QString>

struct DriverApi
{
    SetComInfoFn SetComInfo = nullptr;
    RegistCallBackFuncIntfFn RegistCallBackFuncIntf = nullptr;
    FlashLocalRegisterFn FlashLocalRegister = nullptr;
    QueryFinishFlagFn QueryFinishFlag = nullptr;
    PLCAddressChangeIntefFn PLCAddressChangeIntef = nullptr;
    ComCommunicationFn ComCommunication = nullptr;
    DataComFn DataCom = nullptr;
    AddListReadVarFn AddListReadVar = nullptr;
    AddListWriteVarFn AddListWriteVar = nullptr;
    AddListOnceReadVarFn AddListOnceReadVar = nullptr;
    ReCreatReadVarListFn ReCreatReadVarList = nullptr;
    GetRegisterDataFn GetRegisterData = nullptr;
    SetRegisterDataFn SetRegisterData = nullptr;
};

class DriverLibrary
{
public:
    // Loads the library and resolves all exports; on failure says why.
    bool load(const QString &path, QString *error);
    // Unloads it; the driver's state ends with it.
    void unload();
    const DriverApi &api() const { return api_; }
    QString fileName() const { return library_.fileName(); }

private:
    QLibrary library_;
    DriverApi api_;
};

#endif
