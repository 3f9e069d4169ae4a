// The driver's exported entry points, under their plain names, and the
// matching function pointer types for hosts that resolve them at run time.
#ifndef CORVALIN_API_H
#define CORVALIN_API_H

#ifndef __cplusplus
#  error \
      "corvalin/CorvalinApi.h is for C++ hosts (C++11 or later, against Qt 5 QtCore): the records embed QString, QByteArray and QList"
#else
#  include "CorvalinGlobal.h"
#  include "HostRecords.h"

extern "C" {

// Link settings and callbacks.
CORVALIN_EXPORT ComInfo *SetComInfo(ComInfo *comInfo);
CORVALIN_EXPORT void RegistCallBackFuncIntf(FinishNotify finishNotify, ChangeNotify changeNotify);
CORVALIN_EXPORT void FlashLocalRegister(int value1, int value2, int value3);
CORVALIN_EXPORT int QueryFinishFlag();
CORVALIN_EXPORT int PLCAddressChangeIntef(int selector, QString *text);

// The poll pair.
CORVALIN_EXPORT FrameInfo *ComCommunication();
CORVALIN_EXPORT ResultInfo *DataCom(QByteArray *reply, int length);

// The variable lists.
CORVALIN_EXPORT int AddListReadVar(VarInfo *var);
CORVALIN_EXPORT int AddListWriteVar(VarInfo *var, int mode);
CORVALIN_EXPORT int AddListOnceReadVar(VarInfo *var, int mode);
CORVALIN_EXPORT int ReCreatReadVarList(QList<VarDefInfo *> *definitions);

// The register cache.
CORVALIN_EXPORT int GetRegisterData(int unused, int dataType, QString *addrText, int stationNo, QByteArray *out,
                                    int count);
CORVALIN_EXPORT int SetRegisterData(QString *hostText, int dataType, QString *addrText, int stationNo,
                                    QByteArray *bytes, int count, int ownerKind, int ownerId);

} // extern "C"

// For hosts that load the library with dlopen or QLibrary.
typedef ComInfo *(*SetComInfoFn)(ComInfo *);
typedef void (*RegistCallBackFuncIntfFn)(FinishNotify, ChangeNotify);
typedef void (*FlashLocalRegisterFn)(int, int, int);
typedef int (*QueryFinishFlagFn)();
typedef int (*PLCAddressChangeIntefFn)(int, QString *);
typedef FrameInfo *(*ComCommunicationFn)();
typedef ResultInfo *(*DataComFn)(QByteArray *, int);
typedef int (*AddListReadVarFn)(VarInfo *);
typedef int (*AddListWriteVarFn)(VarInfo *, int);
typedef int (*AddListOnceReadVarFn)(VarInfo *, int);
typedef int (*ReCreatReadVarListFn)(QList<VarDefInfo *> *);
typedef int (*GetRegisterDataFn)(int, int, QString *, int, QByteArray *, int);
typedef int (*SetRegisterDataFn)(QString *, int, QString *, int, QByteArray *, int, int, int);

// Result codes of DataCom: success codes, and the bases to which an owner kind
// of 0 to 11 is added for the failures.
enum CorvalinResultCode {
    ResultRetrying = 0,
    ResultOk = 1,
    ResultInvalidReply = 11,
    ResultNoReply = 41,
    ResultWrongLength = 71,
    ResultForeignOk = 100,
    ResultForeignInvalidReply = 111,
    ResultForeignNoReply = 141,
    ResultForeignWrongLength = 171
};

// VarInfo dataType: a bit, 16-bit registers and 32-bit values of the two
// register areas (D and W), and a floating-point value of two registers.
enum CorvalinDataType {
    TypeBit = 0,
    TypeInt16 = 1,
    TypeInt32 = 2,
    TypeInt16W = 3,
    TypeInt32W = 4,
    TypeFloat = 5
};

// ResultInfo listKind: the list the served request came from.
enum CorvalinListKind {
    ListCyclic = 0,
    ListWrite = 1,
    ListOnce = 2,
    ListNone = 100 // no request answered: before the first, or a reply with none out
};

#endif // __cplusplus

#endif
