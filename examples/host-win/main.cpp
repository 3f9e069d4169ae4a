// A minimal Windows host: loads Corvalin.dll by its file name, resolves the
// exports by their plain names and polls one PLC on a COM port, in the order
// README-windows.md gives. Built with MinGW against the same QtCore as the DLL.
//
//   host-win COMn [station] [exchanges]
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvalin/Corvalin"

namespace {

HMODULE driver = nullptr;

template <typename Fn>
Fn resolve(const char *name)
{
    FARPROC address = GetProcAddress(driver, name);
    if (!address) {
        std::fprintf(stderr, "host-win: Corvalin.dll has no export %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(address));
}

// 9600 baud 8N1, no flow control; a read ends when the reply is complete, the
// line is quiet for 50 ms after a byte, or after 500 ms in all.
HANDLE openPort(const char *name)
{
    const std::string path = std::string("\\\\.\\") + name;
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return port;
    DCB dcb = DCB();
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
    dcb.fOutX = dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    COMMTIMEOUTS timeouts = COMMTIMEOUTS();
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutConstant = 500;
    timeouts.WriteTotalTimeoutConstant = 500;
    if (!SetCommState(port, &dcb) || !SetCommTimeouts(port, &timeouts)) {
        CloseHandle(port);
        return INVALID_HANDLE_VALUE;
    }
    return port;
}

// False when the port itself fails (the line is gone), not on a timeout.
bool readReply(HANDLE port, int replyLen, QByteArray *reply)
{
    reply->resize(replyLen < 0 ? 256 : replyLen); // -1: any length
    DWORD got = 0;
    const bool ok = reply->isEmpty() || ReadFile(port, reply->data(), DWORD(reply->size()), &got, nullptr);
    reply->resize(ok ? int(got) : 0);
    return ok;
}

void onFinish(int, int, int, int) {}
void onChange(QList<VarInfo> *, int, int) {}

// A whole decimal number from MIN to MAX, or false.
bool numberArg(const char *text, long min, long max, int *out)
{
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || n < min || n > max)
        return false;
    *out = int(n);
    return true;
}

struct Variable
{
    VarDefInfo def;
    bool answered; // the latest exchange for it succeeded
};

} // namespace

int main(int argc, char **argv)
{
    const char *const usage = "usage: host-win COMn [station] [exchanges]\n";
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    int station = 1, exchanges = 20;
    if (argc > 2 && !numberArg(argv[2], 0, 255, &station)) {
        std::fprintf(stderr, "host-win: the station is a number from 0 to 255, not '%s'\n%s", argv[2], usage);
        return 2;
    }
    if (argc > 3 && !numberArg(argv[3], 1, 1000000000, &exchanges)) {
        std::fprintf(stderr, "host-win: the exchanges are a number from 1 to 1000000000, not '%s'\n%s", argv[3], usage);
        return 2;
    }

    // 1. Load the library: its one driver object is built now.
    driver = LoadLibraryA("Corvalin.dll");
    if (!driver) {
        std::fprintf(stderr, "host-win: cannot load Corvalin.dll (error %lu)\n", GetLastError());
        return 2;
    }
    auto setComInfo = resolve<SetComInfoFn>("SetComInfo");
    auto registerCallbacks = resolve<RegistCallBackFuncIntfFn>("RegistCallBackFuncIntf");
    auto reCreateReadList = resolve<ReCreatReadVarListFn>("ReCreatReadVarList");
    auto comCommunication = resolve<ComCommunicationFn>("ComCommunication");
    auto dataCom = resolve<DataComFn>("DataCom");
    auto getRegisterData = resolve<GetRegisterDataFn>("GetRegisterData");

    HANDLE port = openPort(argv[1]);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "host-win: cannot open %s (error %lu)\n", argv[1], GetLastError());
        FreeLibrary(driver);
        return 2;
    }

    // 2. The link settings; the driver keeps the record and works in it.
    ComInfo com = ComInfo();
    com.stationNo = station;
    com.retryLimit = 2;
    com.blockLen = 16;
    com.writeMode = 2;
    setComInfo(&com);
    // 3. The callbacks.
    registerCallbacks(&onFinish, &onChange);

    // 4. The cyclic reads: two 16-bit registers.
    Variable variables[2] = {};
    const char *names[2] = {"level", "counter"};
    const char *addresses[2] = {"1A0", "100"};
    QList<VarDefInfo *> definitions;
    for (int i = 0; i < 2; ++i) {
        variables[i].def.dataType = 1;
        variables[i].def.addrText = QString::fromLatin1(addresses[i]);
        variables[i].def.hostText = QString::fromLatin1(names[i]);
        variables[i].def.count = 1;
        definitions << &variables[i].def;
    }
    reCreateReadList(&definitions);

    // 5. Poll: the next frame, send it, read the reply, hand it back.
    int answered = 0, repeated = 0, failures = 0;
    bool lineLost = false;
    for (int i = 0; i < exchanges; ++i) {
        FrameInfo *frame = comCommunication();
        if (!frame) {
            Sleep(10); // nothing to send right now
            continue;
        }
        // A reply that came after its read timed out must not pass for this one's.
        PurgeComm(port, PURGE_RXCLEAR);
        DWORD written = 0;
        QByteArray reply;
        if (!WriteFile(port, frame->frame.constData(), DWORD(frame->frameLen), &written, nullptr)
            || !readReply(port, frame->replyLen, &reply)) {
            std::fprintf(stderr, "host-win: %s failed (error %lu); stopping\n", argv[1], GetLastError());
            lineLost = true;
            break;
        }
        ResultInfo *result = dataCom(&reply, reply.size());
        if (result->resultCode == ResultRetrying) {
            ++repeated;
            continue;
        }
        const bool ok = result->resultCode == ResultOk || result->resultCode == ResultForeignOk;
        ok ? ++answered : ++failures;
        for (Variable &v : variables) {
            if (v.def.hostText == result->hostText)
                v.answered = ok;
        }
    }

    // Values come from the driver's register cache; one that was not read
    // in its latest exchange is not shown as if it were.
    for (Variable &v : variables) {
        QByteArray value;
        const QByteArray name = v.def.hostText.toLatin1();
        if (v.answered && getRegisterData(0, 1, &v.def.addrText, station, &value, 1) == 1 && value.size() == 2)
            std::printf("%s %d%s\n", name.constData(), int(qint16(quint8(value[0]) | quint8(value[1]) << 8)),
                        lineLost ? " (read before the line failed)" : "");
        else
            std::printf("%s unknown (no good reply)\n", name.constData());
    }
    std::printf("host-win: %d exchanges, %d answered, %d repeated, %d failed%s\n", answered + repeated + failures,
                answered, repeated, failures, lineLost ? ", then the line failed" : "");

    // 6. Unload the library to stop.
    CloseHandle(port);
    FreeLibrary(driver);
    return answered > 0 && !lineLost ? 0 : 1;
}
