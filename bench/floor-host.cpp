// The floor of the end-to-end comparison: the least a host can do on the same
// library, one 16-bit register read per exchange: take the frame, write it,
// poll and read until the reply is complete, hand it back. No variables
// file, no statistics, no output but one JSON line at the end.
//
//   corvalin-floor-host --port PATH [--duration S] [--count N]
#include "corvalin/CorvalinApi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ignoreFinish(int, int, int, int) {}
void ignoreChange(QList<VarInfo> *, int, int) {}

// The reply, up to want bytes, each piece waited for at most timeoutMs.
int readReply(int fd, char *buffer, int want, int timeoutMs)
{
    int got = 0;
    while (got < want) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::read(fd, buffer + got, size_t(want - got));
        if (n <= 0)
            break;
        got += int(n);
    }
    return got;
}

} // namespace

int main(int argc, char **argv)
{
    const char *port = nullptr;
    double duration = 1.0;
    long count = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = argv[i + 1];
        else if (std::strcmp(argv[i], "--duration") == 0)
            duration = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--count") == 0)
            count = std::atol(argv[i + 1]);
    }
    if (!port) {
        std::fprintf(stderr, "usage: %s --port PATH [--duration S] [--count N]\n", argv[0]);
        return 2;
    }
    const int fd = ::open(port, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror(port);
        return 1;
    }
    termios t;
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        ::tcsetattr(fd, TCSANOW, &t);
    }

    ComInfo com = ComInfo();
    com.stationNo = 1;
    com.retryLimit = 2;
    com.blockLen = 16;
    SetComInfo(&com);
    RegistCallBackFuncIntf(ignoreFinish, ignoreChange);
    VarDefInfo def = VarDefInfo();
    def.dataType = 1;
    def.addrText = "100";
    def.hostText = "r";
    def.count = 1;
    QList<VarDefInfo *> definitions;
    definitions << &def;
    ReCreatReadVarList(&definitions);

    char buffer[512];
    long exchanges = 0;
    long failures = 0;
    const double start = now();
    const double end = start + duration;
    while (count > 0 ? exchanges < count : now() < end) {
        FrameInfo *frame = ComCommunication();
        if (!frame)
            break;
        if (::write(fd, frame->frame.constData(), size_t(frame->frameLen)) != frame->frameLen)
            break;
        const int want = frame->replyLen > 0 && frame->replyLen <= int(sizeof buffer) ? frame->replyLen : 0;
        const int got = readReply(fd, buffer, want, 200);
        QByteArray reply = QByteArray::fromRawData(buffer, got);
        const int code = DataCom(&reply, got)->resultCode;
        ++exchanges;
        if (code != ResultOk && code != ResultRetrying)
            ++failures;
    }
    std::printf("{\"exchanges\": %ld, \"failures\": %ld, \"elapsed_s\": %.6f}\n", exchanges, failures, now() - start);
    ::close(fd);
    return failures == 0 ? 0 : 1;
}
