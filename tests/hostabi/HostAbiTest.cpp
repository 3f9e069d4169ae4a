// A host's view of the library: load it by path (on Windows by file name),
// resolve the exports by their plain names and run a poll cycle through them.
#include <gtest/gtest.h>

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
