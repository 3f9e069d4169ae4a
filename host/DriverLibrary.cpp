#include "DriverLibrary.h"

#include <QFileInfo>
#include <QStringList>

namespace {

template <typename Fn>
void resolve(QLibrary &library, const char *name, Fn *slot, QStringList *missing)
{
    *slot = reinterpret_cast<Fn>(library.resolve(name));
    if (!*slot)
        missing->append(name);
}

} // namespace

bool DriverLibrary::load(const QString &path, QString *error)
{
    // QLibrary tries other names too (lib<name>, a CPU subdirectory) and
    // reports the last it tried: a file that is not there is named as given.
    if (path.contains('/') && !QFileInfo::exists(path)) {
        *error = QString("cannot load the driver %1: no such file").arg(path);
        return false;
    }
    library_.setFileName(path);
    if (!library_.load()) {
        *error = QString("cannot load the driver %1: %2").arg(path, library_.errorString());
        return false;
    }
    QStringList missing;
    resolve(library_, "SetComInfo", &api_.SetComInfo, &missing);
    resolve(library_, "RegistCallBackFuncIntf", &api_.RegistCallBackFuncIntf, &missing);
    resolve(library_, "FlashLocalRegister", &api_.FlashLocalRegister, &missing);
    resolve(library_, "QueryFinishFlag", &api_.QueryFinishFlag, &missing);
    resolve(library_, "PLCAddressChangeIntef", &api_.PLCAddressChangeIntef, &missing);
    resolve(library_, "ComCommunication", &api_.ComCommunication, &missing);
    resolve(library_, "DataCom", &api_.DataCom, &missing);
    resolve(library_, "AddListReadVar", &api_.AddListReadVar, &missing);
    resolve(library_, "AddListWriteVar", &api_.AddListWriteVar, &missing);
    resolve(library_, "AddListOnceReadVar", &api_.AddListOnceReadVar, &missing);
    resolve(library_, "ReCreatReadVarList", &api_.ReCreatReadVarList, &missing);
    resolve(library_, "GetRegisterData", &api_.GetRegisterData, &missing);
    resolve(library_, "SetRegisterData", &api_.SetRegisterData, &missing);
    if (!missing.isEmpty()) {
        *error = QString("the driver %1 lacks the export(s) %2").arg(path, missing.join(", "));
        library_.unload();
        api_ = DriverApi();
        return false;
    }
    return true;
}

void DriverLibrary::unload()
{
    if (library_.isLoaded())
        library_.unload();
    api_ = DriverApi();
}
