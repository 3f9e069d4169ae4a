// A host's view of the library: load it by path (on Windows by file name),
// resolve the exports by their plain names and run a poll cycle through them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#  include <windows.h>
#  include <string>
#else
#  include <dlfcn.h>
#endif

#include "corvalin/Corvalin"

namespace {

#ifdef _WIN32
struct Library
{
    HMODULE handle = nullptr;
    Library() { handle = LoadLibraryA(CORVALIN_LIBRARY_PATH); }
    ~Library() { unload(); }
    void unload()
    {
        if (handle)
            FreeLibrary(handle);
        handle = nullptr;
    }
    void *symbol(const char *name) const { return reinterpret_cast<void *>(GetProcAddress(handle, name)); }
    template <typename Fn>
    Fn get(const char *name) const
    {
        return reinterpret_cast<Fn>(symbol(name));
    }
};
std::string loadError()
{
    return "LoadLibrary failed with error " + std::to_string(GetLastError());
}
#else
struct Library
{
    void *handle = nullptr;
    Library() { handle = dlopen(CORVALIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL); }
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    void *symbol(const char *name) const { return dlsym(handle, name); }
    template <typename Fn>
    Fn get(const char *name) const
    {
        return reinterpret_cast<Fn>(symbol(name));
    }
};
const char *loadError()
{
    return dlerror();
}
#endif

int finishStatus = 0;
void onFinish(int, int, int, int status)
{
    finishStatus = status;
}
void onChange(QList<VarInfo> *, int, int) {}

} // namespace

TEST(HostAbi, EveryExportIsThereUnderItsPlainNameAndNothingElseLeaks)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << loadError();
    const char *exports[] = {"SetComInfo",
                             "RegistCallBackFuncIntf",
                             "FlashLocalRegister",
                             "QueryFinishFlag",
                             "PLCAddressChangeIntef",
                             "ComCommunication",
                             "DataCom",
                             "AddListReadVar",
                             "AddListWriteVar",
                             "AddListOnceReadVar",
                             "ReCreatReadVarList",
                             "GetRegisterData",
                             "SetRegisterData",
                             "_ZN8CorvalinC1Ev"};
    for (const char *name : exports)
        EXPECT_NE(lib.symbol(name), nullptr) << name;
    // Internals stay hidden.
    EXPECT_EQ(lib.symbol("_ZN7Address5parseEiRK7QString"), nullptr);
    EXPECT_EQ(lib.symbol("_ZN8Corvalin16comCommunicationEv"), nullptr);
}

TEST(HostAbi, PollCycleThroughTheExports)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << loadError();
    auto setComInfo = lib.get<SetComInfoFn>("SetComInfo");
    auto registerCallbacks = lib.get<RegistCallBackFuncIntfFn>("RegistCallBackFuncIntf");
    auto queryFinish = lib.get<QueryFinishFlagFn>("QueryFinishFlag");
    auto parse = lib.get<PLCAddressChangeIntefFn>("PLCAddressChangeIntef");
    auto comCommunication = lib.get<ComCommunicationFn>("ComCommunication");
    auto dataCom = lib.get<DataComFn>("DataCom");
    auto addRead = lib.get<AddListReadVarFn>("AddListReadVar");
    auto addOnce = lib.get<AddListOnceReadVarFn>("AddListOnceReadVar");
    auto getData = lib.get<GetRegisterDataFn>("GetRegisterData");

    EXPECT_EQ(queryFinish(), 1);
    QString hex("1A"), bit("12"), notBit("13"), notDecimal("0C"), empty;
    EXPECT_EQ(parse(1, &hex), 26);
    EXPECT_EQ(parse(0, &bit), 12);
    EXPECT_EQ(parse(0, &notBit), -1);
    EXPECT_EQ(parse(0, &notDecimal), -1);
    EXPECT_EQ(parse(0, &empty), -1);
    EXPECT_EQ(parse(1, &empty), -1);

    ComInfo com = ComInfo();
    com.stationNo = 0x25;
    com.retryLimit = 1;
    com.blockLen = 4;
    com.spare1 = 9;
    EXPECT_EQ(setComInfo(&com), &com);
    EXPECT_EQ(com.spare1, 0);
    registerCallbacks(&onFinish, &onChange);

    VarInfo v = VarInfo();
    v.dataType = 1;
    v.regAddr = 0x1234;
    v.stationNo = 0x25;
    v.count = 1;
    v.addrText = "1234";
    v.hostText = "pressure";
    EXPECT_EQ(addRead(&v), 1);
    v.hostText = "changed by the host"; // the driver keeps its own copy

    FrameInfo *frame = comCommunication();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frame, QByteArray::fromHex("080250B00402511234A7"));
    EXPECT_EQ(frame->replyLen, 13);
    EXPECT_EQ(frame->var.hostText, QString("pressure"));

    QByteArray reply(13, '\0');
    reply[10] = 0x12;
    reply[11] = 0x34;
    int sum = 0;
    for (int i = 1; i < 12; ++i)
        sum += quint8(reply.at(i));
    reply[12] = char(sum);
    ResultInfo *result = dataCom(&reply, reply.size());
    EXPECT_EQ(result->resultCode, ResultOk);
    EXPECT_EQ(result->listKind, 0);
    EXPECT_EQ(result->hostText, QString("pressure"));

    QString addr("1234");
    QByteArray out;
    EXPECT_EQ(getData(0, 1, &addr, 0x25, &out, 1), 1);
    EXPECT_EQ(out, QByteArray("\x34\x12", 2));

    // A one-shot read answered badly twice is given up and reported.
    VarInfo once = v;
    once.ownerKind = 1;
    once.ownerId = 2;
    EXPECT_EQ(addOnce(&once, 0), 1);
    EXPECT_EQ(once.stationNo, 0x25);
    ASSERT_NE(comCommunication(), nullptr);
    EXPECT_EQ(dataCom(nullptr, 0)->resultCode, ResultRetrying);
    EXPECT_EQ(dataCom(nullptr, 0)->resultCode, ResultNoReply + 1);
    EXPECT_EQ(finishStatus, 2);
}

TEST(HostAbi, ConstructedAfreshOnEveryLoad)
{
    for (int round = 0; round < 2; ++round) {
        Library lib;
        ASSERT_NE(lib.handle, nullptr) << loadError();
        auto dataCom = lib.get<DataComFn>("DataCom");
        EXPECT_EQ(dataCom(nullptr, 0)->listKind, 100);
    }
}

// Null pointers given to the register exports mean "nothing": 0, and nothing
// is stored or queued.
TEST(HostAbi, RegisterExportsRefuseNullPointers)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << loadError();
    auto setComInfo = lib.get<SetComInfoFn>("SetComInfo");
    auto comCommunication = lib.get<ComCommunicationFn>("ComCommunication");
    auto getData = lib.get<GetRegisterDataFn>("GetRegisterData");
    auto setData = lib.get<SetRegisterDataFn>("SetRegisterData");

    ComInfo com = ComInfo();
    com.stationNo = 1;
    com.blockLen = 4;
    setComInfo(&com);
    QString host("screen"), addr("20");
    const QByteArray zeros(2, '\0');
    QByteArray value("\x34\x12", 2), out;

    for (int writeMode : {0, 2}) {
        SCOPED_TRACE(writeMode);
        com.writeMode = writeMode;
        EXPECT_EQ(setData(nullptr, 1, &addr, 1, &value, 1, 0, 0), 0);
        EXPECT_EQ(setData(&host, 1, nullptr, 1, &value, 1, 0, 0), 0);
        EXPECT_EQ(setData(&host, 1, &addr, 1, nullptr, 1, 0, 0), 0);
        EXPECT_EQ(setData(nullptr, 1, nullptr, 1, nullptr, 1, 0, 0), 0);
        EXPECT_EQ(comCommunication(), nullptr); // no write was queued
        out.clear();
        EXPECT_EQ(getData(0, 1, &addr, 1, &out, 1), 1);
        EXPECT_EQ(out, zeros); // nor stored
    }
    EXPECT_EQ(getData(0, 1, nullptr, 1, &out, 1), 0);
    EXPECT_EQ(getData(0, 1, &addr, 1, nullptr, 1), 0);
}

namespace {

QStringList &callbackLog()
{
    static QStringList log;
    return log;
}
void logFinish(int arg, int kind, int id, int status)
{
    callbackLog() << QString("finish %1 %2 %3 %4").arg(arg).arg(kind).arg(id).arg(status);
}
void logChange(QList<VarInfo> *changed, int kind, int flag)
{
    callbackLog() << QString("change %1 %2 %3").arg(changed ? changed->size() : -1).arg(kind).arg(flag);
}

enum ReplyKind {
    GoodReply,    // as the device answers the frame
    CorruptReply, // the same with a wrong checksum
    TwoZeros,     // two bytes, both 0
    NoReply       // nothing came
};

// The device's answer to a read frame as the driver built it; the data bytes
// differ from exchange to exchange, so that every decoding shows.
QByteArray deviceReply(const FrameInfo &frame, ReplyKind kind, int exchange)
{
    if (kind == NoReply)
        return QByteArray();
    if (kind == TwoZeros)
        return QByteArray(2, '\0');
    QByteArray reply(frame.replyLen, '\0');
    for (int i = 0; i < frame.dataLen; ++i)
        reply[frame.dataOffset + i] = char(0x10 * exchange + frame.var.regAddr + i);
    int sum = 0;
    for (int i = 1; i < reply.size() - 1; ++i)
        sum += quint8(reply.at(i));
    reply[reply.size() - 1] = char(kind == CorruptReply ? ~sum : sum);
    return reply;
}

QString words(const ResultInfo &r)
{
    return QString("result %1 list %2 owner %3/%4 write %5 variant %6 link %7 '%8' '%9' type %10 addr %11 station %12 "
                   "count %13 aux %14/%15 value %16")
        .arg(r.resultCode)
        .arg(r.listKind)
        .arg(r.ownerKind)
        .arg(r.ownerId)
        .arg(r.isWrite)
        .arg(r.variant)
        .arg(r.linkId)
        .arg(r.hostText, r.addrText)
        .arg(r.dataType)
        .arg(r.regAddr)
        .arg(r.stationNo)
        .arg(r.count)
        .arg(r.aux1)
        .arg(r.aux2)
        .arg(QString(r.value.toHex()));
}

VarInfo cyclicVar(int regAddr, const char *name, int linkId)
{
    VarInfo v = VarInfo();
    v.dataType = 1;
    v.regAddr = regAddr;
    v.stationNo = 1;
    v.count = 1;
    v.linkId = linkId;
    v.addrText = QString::number(regAddr, 16);
    v.hostText = name;
    return v;
}

// What a host writes into the frame record it was handed, and the replies it
// hands back while it does.
struct RecordScribble
{
    const char *field;
    void (*scribble)(FrameInfo &frame);
    ReplyKind reply;
    bool rebuild; // the host rebuilds the cyclic list between the two calls too
};

// A fresh library with the settings record of the runs below (the driver
// keeps its address) and the callbacks registered.
struct DriverRun
{
    DriverRun(int retryLimit, FinishNotify onFinish, ChangeNotify onChange)
    {
        EXPECT_NE(lib.handle, nullptr) << loadError();
        if (!lib.handle)
            return;
        comCommunication = lib.get<ComCommunicationFn>("ComCommunication");
        dataCom = lib.get<DataComFn>("DataCom");
        getData = lib.get<GetRegisterDataFn>("GetRegisterData");
        com.blockLen = 4;
        com.stationNo = 1;
        com.retryLimit = retryLimit;
        com.multiStation = 1;
        lib.get<SetComInfoFn>("SetComInfo")(&com);
        callbackLog().clear();
        lib.get<RegistCallBackFuncIntfFn>("RegistCallBackFuncIntf")(onFinish, onChange);
    }
    // A register of the cache as GetRegisterData gives it.
    QString cached(int station, int type, int addr) const
    {
        QString text = QString::number(addr, 16);
        QByteArray out;
        getData(0, type, &text, station, &out, type == 1 ? 1 : 2);
        return QString("station %1 type %2 addr %3: %4").arg(station).arg(type).arg(text, QString(out.toHex()));
    }

    Library lib;
    ComInfo com = ComInfo();
    ComCommunicationFn comCommunication = nullptr;
    DataComFn dataCom = nullptr;
    GetRegisterDataFn getData = nullptr;
};

// Everything a host sees of a run of the driver, a fresh one: the frames it
// sends, each result record and the progress in its settings record, the
// callbacks, and in the end the cached values around the variables. From the
// fourth exchange on the replies are of the case's kind, and with scribble
// set the host writes into each frame record before it hands the reply back.
std::string hostView(const RecordScribble &c, bool scribble)
{
    DriverRun run(1, &logFinish, &logChange);
    if (!run.lib.handle)
        return std::string();
    const Library &lib = run.lib;
    auto rebuild = lib.get<ReCreatReadVarListFn>("ReCreatReadVarList");
    // Two variables of the own link and one of another (linkId 5, aux1 0:
    // its replies are not decoded).
    VarInfo vars[] = {cyclicVar(0x10, "first", 0), cyclicVar(0x11, "second", 0), cyclicVar(0x13, "foreign", 5)};
    QList<VarDefInfo *> definitions;
    VarDefInfo defs[3];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lib.get<AddListReadVarFn>("AddListReadVar")(&vars[i]), i + 1);
        defs[i] = VarDefInfo();
        defs[i].dataType = 1;
        defs[i].stationNo = 1;
        defs[i].addrText = vars[i].addrText;
        defs[i].hostText = vars[i].hostText;
        defs[i].count = 1;
        definitions << &defs[i];
    }

    QStringList view;
    for (int n = 0; n < 10; ++n) {
        FrameInfo *frame = run.comCommunication();
        if (!frame) {
            view << "nothing to send";
            continue;
        }
        view << "sent " + QString(frame->frame.toHex());
        const bool hostile = n >= 3;
        const QByteArray reply = deviceReply(*frame, hostile ? c.reply : GoodReply, n);
        if (hostile && scribble)
            c.scribble(*frame);
        if (hostile && c.rebuild)
            rebuild(&definitions);
        QByteArray bytes = reply;
        view << words(*run.dataCom(&bytes, bytes.size()));
        view << QString("retry %1 frame %2/%3 finish %4")
                    .arg(run.com.retryCount)
                    .arg(run.com.frameIndex)
                    .arg(run.com.frameCount)
                    .arg(run.com.finishFlag);
    }
    for (int station : {1, 2}) {
        for (int type : {1, 2}) {
            for (int addr = 0x0E; addr <= 0x14; ++addr)
                view << run.cached(station, type, addr);
        }
    }
    return (view + callbackLog()).join('\n').toStdString();
}

} // namespace

// A host may write into the frame record ComCommunication hands it (the
// pointer is to the driver's record) before it hands the reply to DataCom.
// The reply is judged and decoded as the driver built the frame: the host
// sees what it would have seen had it left the record alone.
TEST(HostAbi, WhatTheHostWritesIntoAFrameRecordChangesNoOutcome)
{
    const RecordScribble cases[] = {
        {"replyLen -1 (any length) for a short reply", [](FrameInfo &f) { f.replyLen = -1; }, TwoZeros, false},
        {"replyLen 0 (no reply expected) when none came", [](FrameInfo &f) { f.replyLen = 0; }, NoReply, false},
        {"dataOffset", [](FrameInfo &f) { f.dataOffset = 8; }, GoodReply, false},
        {"dataLen of 1,000 registers", [](FrameInfo &f) { f.dataLen = 2000; }, GoodReply, false},
        {"var.dataType", [](FrameInfo &f) { f.var.dataType = 2; }, GoodReply, false},
        {"var.regAddr", [](FrameInfo &f) { f.var.regAddr = 0x12; }, GoodReply, false},
        {"var.stationNo", [](FrameInfo &f) { f.var.stationNo = 2; }, GoodReply, false},
        {"var.isWrite", [](FrameInfo &f) { f.var.isWrite = 1; }, GoodReply, false},
        {"var.linkId", [](FrameInfo &f) { f.var.linkId = f.var.linkId == 0 ? 5 : 0; }, GoodReply, false},
        {"var.aux1", [](FrameInfo &f) { f.var.aux1 = -1; }, GoodReply, false},
        {"var.ownerKind of a failing read", [](FrameInfo &f) { f.var.ownerKind = 3; }, CorruptReply, false},
        {"var texts of a read whose list was rebuilt",
         [](FrameInfo &f) {
             f.var.hostText = "scribbled";
             f.var.stationNo = 2;
         },
         CorruptReply, true},
        {"frame bytes", [](FrameInfo &f) { f.frame = QByteArray("written by the host"); }, GoodReply, false},
    };
    for (const RecordScribble &c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(hostView(c, true), hostView(c, false));
    }
}

namespace {

void throwingFinish(int arg, int kind, int id, int status)
{
    logFinish(arg, kind, id, status);
    throw std::runtime_error("the host's FinishNotify failed");
}
void throwingChange(QList<VarInfo> *changed, int kind, int flag)
{
    logChange(changed, kind, flag);
    throw 42;
}

// A run through the exports with the given callbacks: a variant A write (its
// ChangeNotify comes from ComCommunication), a one-shot read answered, one
// given up (FinishNotify with status 2, ChangeNotify, and the station's queued
// work purged), then cyclic reads; every frame, result record and callback,
// and in the end the cached values.
std::string callbackRunView(FinishNotify onFinish, ChangeNotify onChange)
{
    DriverRun run(0, onFinish, onChange);
    if (!run.lib.handle)
        return std::string();
    const Library &lib = run.lib;

    VarInfo cyclic = cyclicVar(0x10, "level", 0);
    lib.get<AddListReadVarFn>("AddListReadVar")(&cyclic);
    VarInfo write = cyclicVar(0x20, "setpoint", 0);
    write.isWrite = 1;
    write.value = QByteArray("\x34\x12", 2);
    lib.get<AddListWriteVarFn>("AddListWriteVar")(&write, 1);
    for (int id : {2, 3, 4}) {
        VarInfo once = cyclicVar(0x10 + id, "once", 0);
        once.ownerKind = 1;
        once.ownerId = id;
        lib.get<AddListOnceReadVarFn>("AddListOnceReadVar")(&once, 1);
    }

    QStringList view;
    for (int n = 0; n < 7; ++n) {
        FrameInfo *frame = run.comCommunication();
        if (!frame) {
            view << "nothing to send";
            continue;
        }
        view << "sent " + QString(frame->frame.toHex());
        QByteArray reply = frame->var.isWrite == 1
            ? QByteArray(1, 'O')
            : deviceReply(*frame, frame->var.ownerId == 3 ? NoReply : GoodReply, n);
        view << words(*run.dataCom(&reply, reply.size())) << QString("finish %1").arg(run.com.finishFlag);
    }
    for (int addr : {0x10, 0x12, 0x20})
        view << run.cached(1, 1, addr);
    return (view + callbackLog()).join('\n').toStdString();
}

} // namespace

// A callback is host code: what it throws never leaves the library, and the
// driver finishes what it was doing, so that the host sees the same frames,
// results, callbacks and values as with callbacks that return.
TEST(HostAbi, ACallbackThatThrowsChangesNoOutcome)
{
    const std::string returning = callbackRunView(&logFinish, &logChange);
    EXPECT_EQ(callbackRunView(&throwingFinish, &logChange), returning);
    EXPECT_EQ(callbackRunView(&logFinish, &throwingChange), returning);
    EXPECT_EQ(callbackRunView(&throwingFinish, &throwingChange), returning);
}

#ifndef _WIN32
namespace {

// What every export answers from an exit handler the host registered before
// it loaded the library: such a handler runs after the driver object has been
// destroyed with the process's other static objects.
struct Exports
{
    SetComInfoFn setComInfo;
    RegistCallBackFuncIntfFn registerCallbacks;
    FlashLocalRegisterFn flashLocal;
    PLCAddressChangeIntefFn parse;
    ComCommunicationFn comCommunication;
    DataComFn dataCom;
    AddListReadVarFn addRead;
    AddListWriteVarFn addWrite;
    AddListOnceReadVarFn addOnce;
    ReCreatReadVarListFn rebuild;
    GetRegisterDataFn getData;
    SetRegisterDataFn setData;
} atExit;
ComInfo atExitCom;

void callEveryExportAtExit()
{
    ComInfo other = ComInfo();
    QString host("level"), addr("1A0");
    QByteArray value("\x34\x12", 2), out, reply(13, '\0');
    VarInfo v = VarInfo();
    v.dataType = 1;
    v.count = 1;
    v.stationNo = 1;
    v.addrText = addr;
    QList<VarDefInfo *> none;
    const ResultInfo *result = atExit.dataCom(&reply, reply.size());
    std::fprintf(stderr, "settings %d, frame %d, result %d list %d, get %d, set %d, lists %d %d %d %d, address %d\n",
                 atExit.setComInfo(&other) == &other, atExit.comCommunication() != nullptr, result->resultCode,
                 result->listKind, atExit.getData(0, 1, &addr, 1, &out, 1),
                 atExit.setData(&host, 1, &addr, 1, &value, 1, 0, 0), atExit.addRead(&v), atExit.addWrite(&v, 0),
                 atExit.addOnce(&v, 1), atExit.rebuild(&none), atExit.parse(1, &addr));
    atExit.registerCallbacks(&onFinish, &onChange);
    atExit.flashLocal(1, 2, 3);
}

// The host's process: its exit handler first, then the library, settings, a
// cyclic and a one-shot read and a request out; then it exits.
[[noreturn]] void exitWithTheDriverLoaded()
{
    std::atexit(callEveryExportAtExit);
    void *const lib = dlopen(CORVALIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        std::_Exit(3);
    atExit = {reinterpret_cast<SetComInfoFn>(dlsym(lib, "SetComInfo")),
              reinterpret_cast<RegistCallBackFuncIntfFn>(dlsym(lib, "RegistCallBackFuncIntf")),
              reinterpret_cast<FlashLocalRegisterFn>(dlsym(lib, "FlashLocalRegister")),
              reinterpret_cast<PLCAddressChangeIntefFn>(dlsym(lib, "PLCAddressChangeIntef")),
              reinterpret_cast<ComCommunicationFn>(dlsym(lib, "ComCommunication")),
              reinterpret_cast<DataComFn>(dlsym(lib, "DataCom")),
              reinterpret_cast<AddListReadVarFn>(dlsym(lib, "AddListReadVar")),
              reinterpret_cast<AddListWriteVarFn>(dlsym(lib, "AddListWriteVar")),
              reinterpret_cast<AddListOnceReadVarFn>(dlsym(lib, "AddListOnceReadVar")),
              reinterpret_cast<ReCreatReadVarListFn>(dlsym(lib, "ReCreatReadVarList")),
              reinterpret_cast<GetRegisterDataFn>(dlsym(lib, "GetRegisterData")),
              reinterpret_cast<SetRegisterDataFn>(dlsym(lib, "SetRegisterData"))};
    atExitCom.stationNo = 1;
    atExitCom.retryLimit = 1;
    atExitCom.blockLen = 16;
    atExitCom.writeMode = 2;
    atExit.setComInfo(&atExitCom);
    VarInfo v = VarInfo();
    v.dataType = 1;
    v.regAddr = 0x1A0;
    v.stationNo = 1;
    v.count = 1;
    v.addrText = "1A0";
    v.hostText = "level";
    atExit.addRead(&v);
    atExit.addOnce(&v, 1);
    if (!atExit.comCommunication())
        std::_Exit(4);
    std::exit(0);
}

} // namespace

TEST(HostAbi, CallsAfterTheDriverIsDestroyedAtExitAreAnsweredAsByAnIdleDriver)
{
    // The library must be loaded anew in the child, after its exit handler.
    ASSERT_EQ(dlopen(CORVALIN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EXIT(exitWithTheDriverLoaded(), ::testing::ExitedWithCode(0),
                "settings 1, frame 0, result 1 list 100, get 0, set 0, lists 0 0 0 0, address -1\n");
}
#endif

#ifdef _WIN32
namespace {

// The names in a loaded DLL's export table, read from its image.
QStringList exportedNames(HMODULE module)
{
    const char *base = reinterpret_cast<const char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    const auto *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    QStringList result;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        result << QString::fromLatin1(base + names[i]);
    result.sort();
    return result;
}

} // namespace

TEST(HostAbi, TheExportTableHoldsThePlainNamesAndTheConstructorOnly)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << loadError();
    QStringList expected = {
        "AddListOnceReadVar",     "AddListReadVar",  "AddListWriteVar",       "ComCommunication", "DataCom",
        "FlashLocalRegister",     "GetRegisterData", "PLCAddressChangeIntef", "QueryFinishFlag",  "ReCreatReadVarList",
        "RegistCallBackFuncIntf", "SetComInfo",      "SetRegisterData",       "_ZN8CorvalinC1Ev", "_ZN8CorvalinC2Ev"};
    expected.sort();
    EXPECT_EQ(exportedNames(lib.handle), expected);
}

// What Explorer shows in the file's properties and an installer compares.
TEST(HostAbi, TheVersionResourceHoldsTheProjectVersion)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << loadError();
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(lib.handle, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << path;
    QByteArray data(int(size), '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, data.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.constData(), "\\", reinterpret_cast<void **>(&fixed), &length));
    const QString fileVersion = QStringLiteral("%1.%2.%3")
                                    .arg(HIWORD(fixed->dwFileVersionMS))
                                    .arg(LOWORD(fixed->dwFileVersionMS))
                                    .arg(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(fileVersion.toStdString(), CORVALIN_VERSION);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));

    char *text = nullptr;
    ASSERT_TRUE(VerQueryValueA(data.constData(), "\\StringFileInfo\\040904b0\\FileVersion",
                               reinterpret_cast<void **>(&text), &length));
    EXPECT_STREQ(text, CORVALIN_VERSION);
}

TEST(HostAbi, TheDriverObjectIsBuiltOnLoadAndDestroyedOnFreeLibrary)
{
    ASSERT_EQ(GetModuleHandleA(CORVALIN_LIBRARY_PATH), nullptr);
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << loadError();
    EXPECT_EQ(GetModuleHandleA(CORVALIN_LIBRARY_PATH), lib.handle);
    EXPECT_EQ(lib.get<DataComFn>("DataCom")(nullptr, 0)->listKind, 100);

    // The driver's read list shares the host's text (same QtCore, one
    // reference count) for as long as the driver object lives.
    VarInfo v = VarInfo();
    v.dataType = 1;
    v.regAddr = 0x10;
    v.stationNo = 1;
    v.count = 1;
    v.addrText = QString::fromLatin1("10");
    v.hostText = QString::fromLatin1("level");
    ASSERT_TRUE(v.hostText.isDetached());
    EXPECT_EQ(lib.get<AddListReadVarFn>("AddListReadVar")(&v), 1);
    EXPECT_FALSE(v.hostText.isDetached());

    lib.unload();
    EXPECT_EQ(GetModuleHandleA(CORVALIN_LIBRARY_PATH), nullptr);
    EXPECT_TRUE(v.hostText.isDetached());
}
#endif
