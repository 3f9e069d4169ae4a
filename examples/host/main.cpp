// A minimal host: the call sequence of the README against a PLC (or
// corvalin-sim) on a serial line. It reads the 16-bit register 1A0 of
// station 1, writes 4321 to it and reads it back.
//
//   example-host /dev/pts/N
#include <corvalin/Corvalin>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_port = -1;

bool openPort(const char *path)
{
    g_port = ::open(path, O_RDWR | O_NOCTTY);
    if (g_port < 0)
        return false;
    termios tio;
    if (tcgetattr(g_port, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetspeed(&tio, B9600);
        tcsetattr(g_port, TCSANOW, &tio);
    }
    return true;
}

// Up to want bytes (any number when want is -1), waiting at most timeoutMs
// for each piece.
QByteArray readReply(int want, int timeoutMs)
{
    QByteArray reply;
    char buffer[256];
    while (want < 0 || reply.size() < want) {
        pollfd p = {g_port, POLLIN, 0};
        if (::poll(&p, 1, reply.isEmpty() || want >= 0 ? timeoutMs : 50) <= 0)
            break;
        const int room = want < 0 ? int(sizeof buffer) : qMin(int(sizeof buffer), want - reply.size());
        const ssize_t n = ::read(g_port, buffer, size_t(room));
        if (n <= 0)
            break;
        reply.append(buffer, int(n));
    }
    return reply;
}

// One turn of the poll pair; null when there was nothing to send.
ResultInfo *exchange()
{
    FrameInfo *frame = ComCommunication();
    if (!frame)
        return nullptr;
    if (::write(g_port, frame->frame.constData(), size_t(frame->frameLen)) != frame->frameLen)
        return nullptr;
    QByteArray reply = frame->replyLen == 0 ? QByteArray() : readReply(frame->replyLen, 500);
    return DataCom(&reply, reply.size());
}

int readLevel()
{
    QString addr("1A0");
    QByteArray value;
    GetRegisterData(0, 1, &addr, 1, &value, 1); // two bytes, low byte first
    return qint16(quint8(value.at(0)) | quint8(value.at(1)) << 8);
}

void onFinish(int, int, int, int) {}
void onChange(QList<VarInfo> *, int, int) {}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: example-host PORT (a serial line with the PLC or corvalin-sim on it)\n");
        return 2;
    }
    if (!openPort(argv[1])) {
        std::fprintf(stderr, "example-host: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }

    ComInfo com = ComInfo();
    com.stationNo = 1;
    com.retryLimit = 2;
    com.blockLen = 16;
    com.writeMode = 2; // SetRegisterData queues writes to the PLC
    SetComInfo(&com);
    RegistCallBackFuncIntf(onFinish, onChange);

    VarDefInfo level = VarDefInfo();
    level.dataType = 1;
    level.addrText = "1A0";
    level.hostText = "level";
    level.count = 1;
    QList<VarDefInfo *> definitions;
    definitions << &level;
    ReCreatReadVarList(&definitions);

    // Until a full pass over the cyclic list has been made.
    int failures = 0;
    for (int turn = 0; turn < 20 && com.finishFlag == 0; ++turn) {
        ResultInfo *result = exchange();
        if (result && result->resultCode != ResultOk && result->resultCode != ResultRetrying)
            ++failures;
    }
    if (com.finishFlag == 0 || failures) {
        std::fprintf(stderr, "example-host: no good read of level\n");
        return 1;
    }
    std::printf("level = %d\n", readLevel());

    // The write goes out first; the cyclic read after it shows the device's value.
    QString name("level");
    QString addr("1A0");
    QByteArray bytes;
    bytes.append(char(4321 & 0xFF)).append(char(4321 >> 8));
    SetRegisterData(&name, 1, &addr, 1, &bytes, 1, 0, 0);
    bool written = false;
    bool readBack = false;
    for (int turn = 0; turn < 20 && !readBack; ++turn) {
        ResultInfo *result = exchange();
        if (!result || result->resultCode == ResultRetrying)
            continue;
        if (result->resultCode != ResultOk) {
            std::fprintf(stderr, "example-host: exchange failed with result code %d\n", result->resultCode);
            return 1;
        }
        if (result->listKind == 1)
            written = true;
        else if (result->listKind == 0 && written)
            readBack = true;
    }
    if (!readBack) {
        std::fprintf(stderr, "example-host: the write was not confirmed\n");
        return 1;
    }
    std::printf("level = %d after writing 4321\n", readLevel());
    ::close(g_port);
    return 0;
}
