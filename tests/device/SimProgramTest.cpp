// corvalin-sim as a program: serves the device on a pseudo-terminal, keeps
// state across client reopens, repeats its faults for a seed, finds frames
// after noise, stays bounded for a client that never reads, and never
// replaces a user's file with its --link.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <vector>
#include <unistd.h>

extern char **environ;

namespace {

#ifdef CORVALIN_SIM_PATH

const int TimeoutMs = 3000;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

bool sumHolds(const QByteArray &reply)
{
    unsigned sum = 0;
    for (int i = 1; i < reply.size() - 1; ++i)
        sum += quint8(reply[i]);
    return reply.size() >= 2 && quint8(sum) == quint8(reply[reply.size() - 1]);
}

// One running corvalin-sim with its stderr in a file.
class SimProcess
{
public:
    explicit SimProcess(const QString &stderrPath) : m_stderrPath(stderrPath) {}
    ~SimProcess()
    {
        closeLine();
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0)
            close(m_stdout);
    }

    // Starts the program and reads its "serving on PATH" line.
    bool start(const QStringList &args)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const QByteArray errPath = m_stderrPath.toLocal8Bit();
        posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QList<QByteArray> storage;
        storage << QByteArray(CORVALIN_SIM_PATH);
        for (const QString &a : args)
            storage << a.toLocal8Bit();
        std::vector<char *> argv;
        for (QByteArray &s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, CORVALIN_SIM_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_stdout = out[0];
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        QByteArray line;
        while (!line.endsWith('\n')) {
            pollfd p = {m_stdout, POLLIN, 0};
            char c;
            if (poll(&p, 1, TimeoutMs) <= 0 || read(m_stdout, &c, 1) != 1)
                return false;
            line.append(c);
        }
        m_firstLine = QString::fromLocal8Bit(line.trimmed());
        const QString prefix = QStringLiteral("corvalin-sim: serving on ");
        if (!m_firstLine.startsWith(prefix))
            return false;
        m_linePath = m_firstLine.mid(prefix.size());
        return true;
    }

    QString linePath() const { return m_linePath; }
    pid_t pid() const { return m_pid; }
    int lineFd() const { return m_line; }

    bool openLine(const QString &path)
    {
        closeLine();
        m_line = open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (m_line < 0)
            return false;
        termios tio;
        tcgetattr(m_line, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_line, TCSANOW, &tio);
        return true;
    }

    void closeLine()
    {
        if (m_line >= 0)
            close(m_line);
        m_line = -1;
    }

    void send(const QByteArray &bytes)
    {
        EXPECT_EQ(write(m_line, bytes.constData(), size_t(bytes.size())), bytes.size());
    }

    // Reads until `expected` bytes have come or the wait runs out.
    QByteArray receive(int expected, int timeoutMs = TimeoutMs)
    {
        QByteArray got;
        while (got.size() < expected) {
            pollfd p = {m_line, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                break;
            char buffer[256];
            const ssize_t n = read(m_line, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, int(n));
        }
        return got;
    }

    QByteArray exchange(const QByteArray &request, int expected)
    {
        send(request);
        return receive(expected);
    }

    // Waits (bounded) for it to end; its wait status, or -1 if it did not.
    int waitExit(int timeoutMs)
    {
        int status = -1;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            usleep(10000);
        }
        return -1;
    }

    // SIGTERM, then the exit status and the program's stderr.
    int stop(QString *stderrText)
    {
        closeLine();
        kill(m_pid, SIGTERM);
        int status = -1;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        QFile err(m_stderrPath);
        if (err.open(QIODevice::ReadOnly))
            *stderrText = QString::fromLocal8Bit(err.readAll());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    QString m_stderrPath;
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_line = -1;
    QString m_firstLine;
    QString m_linePath;
};

TEST(SimProgram, ServesThePseudoTerminalAndSavesState)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("line"));
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString init = dir.filePath(QStringLiteral("init.json"));
    QFile initFile(init);
    ASSERT_TRUE(initFile.open(QIODevice::WriteOnly));
    initFile.write(
        "{\"values\": [{\"station\": 37, \"type\": \"int16\", \"address\": \"1234\", \"value\": \"0xBEEF\"}]}");
    initFile.close();

    SimProcess sim(dir.filePath(QStringLiteral("stderr")));
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--init"), init, QStringLiteral("--link"), link,
                           QStringLiteral("--state-out"), state}));
    EXPECT_TRUE(sim.linePath().startsWith(QLatin1String("/dev/pts/"))) << sim.linePath().toStdString();
    EXPECT_EQ(QFile::symLinkTarget(link), sim.linePath());

    ASSERT_TRUE(sim.openLine(link));
    EXPECT_EQ(sim.exchange(hex("08 02 50 B0 04 02 51 12 34 A7"), 13), hex("0B 02 50 B0 04 02 51 12 34 02 BE EF 4E"));
    // A request written in two pieces is still one frame.
    sim.send(hex("08 02 50 90"));
    EXPECT_EQ(sim.exchange(hex("04 12 34 00 07 3B"), 1), QByteArray("O"));

    // A client that closes and reopens the line finds it still served.
    sim.closeLine();
    ASSERT_TRUE(sim.openLine(sim.linePath()));
    EXPECT_EQ(sim.exchange(hex("08 02 50 B0 04 02 51 12 34 A7"), 13), hex("0B 02 50 B0 04 02 51 12 34 02 00 07 A8"));

    QString err;
    EXPECT_EQ(sim.stop(&err), 0);
    EXPECT_TRUE(err.contains(QLatin1String("requests 3, replies 3, ignored 0"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("writes 1"))) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(link) || QFileInfo(link).isSymLink());

    QFile stateFile(state);
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(stateFile.readAll()).object();
    EXPECT_EQ(QJsonDocument(saved).toJson(QJsonDocument::Compact),
              QByteArray("{\"stations\":[{\"D\":{\"1234\":7},\"W\":{},\"station\":37}]}"));
}

// Which of 24 replies come with a good checksum under --corrupt 0.5.
QString corruptionPattern(const QTemporaryDir &dir, const QString &seed)
{
    SimProcess sim(dir.filePath(QStringLiteral("stderr-") + seed));
    if (!sim.start({QStringLiteral("--no-life"), QStringLiteral("--corrupt"), QStringLiteral("0.5"),
                    QStringLiteral("--seed"), seed})
        || !sim.openLine(sim.linePath()))
        return QStringLiteral("not started");
    QString pattern;
    for (int i = 0; i < 24; ++i) {
        const QByteArray reply = sim.exchange(hex("08 02 50 B0 04 02 51 12 34 A7"), 13);
        pattern += reply.size() != 13 ? QLatin1Char('?') : sumHolds(reply) ? QLatin1Char('+') : QLatin1Char('x');
    }
    QString err;
    sim.stop(&err);
    return pattern;
}

TEST(SimProgram, FaultsRepeatForASeed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = corruptionPattern(dir, QStringLiteral("7"));
    EXPECT_EQ(corruptionPattern(dir, QStringLiteral("7")), first);
    EXPECT_TRUE(first.contains(QLatin1Char('+')) && first.contains(QLatin1Char('x'))) << first.toStdString();
    EXPECT_FALSE(first.contains(QLatin1Char('?'))) << first.toStdString();

    // --drop 1: the request is answered by silence, and the summary says why.
    SimProcess sim(dir.filePath(QStringLiteral("stderr-drop")));
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--drop"), QStringLiteral("1"),
                           QStringLiteral("--seed"), QStringLiteral("1")}));
    ASSERT_TRUE(sim.openLine(sim.linePath()));
    sim.send(hex("08 02 50 B0 04 02 51 12 34 A7"));
    EXPECT_TRUE(sim.receive(1, 300).isEmpty());
    QString err;
    EXPECT_EQ(sim.stop(&err), 0);
    EXPECT_TRUE(err.contains(QLatin1String("requests 1, replies 0, ignored 0"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("faults drop 1 corrupt 0"))) << err.toStdString();
}

// A paced line is never faster than its baud rate: the request's bytes and
// every byte of the reply, the last one included, take their line time
// before the reply is complete (10 bits a byte). Nor is any byte of the reply
// there before the line could have carried it.
TEST(SimProgram, APacedReplyTakesTheLineTimeOfAllItsBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimProcess sim(dir.filePath(QStringLiteral("stderr")));
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--pace-baud"), QStringLiteral("2400")}));
    ASSERT_TRUE(sim.openLine(sim.linePath()));
    const QByteArray request = hex("08 02 50 B0 04 02 51 12 34 A7");
    const double byteMs = 10 * 1000.0 / 2400;
    for (int i = 0; i < 3; ++i) {
        timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        sim.send(request);
        QByteArray reply;
        while (reply.size() < 13) {
            const QByteArray got = sim.receive(1);
            if (got.isEmpty())
                break;
            reply += got;
            clock_gettime(CLOCK_MONOTONIC, &after);
            const double ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
            EXPECT_GE(ms, (request.size() + reply.size()) * byteMs) << "exchange " << i << ", byte " << reply.size();
        }
        ASSERT_EQ(reply.size(), 13);
    }
    QString err;
    EXPECT_EQ(sim.stop(&err), 0);
}

TEST(SimProgram, NoiseDoesNotHideTheFramesAfterIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimProcess sim(dir.filePath(QStringLiteral("stderr")));
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life")}));
    ASSERT_TRUE(sim.openLine(sim.linePath()));
    const QByteArray request = hex("08 02 50 B0 04 02 51 12 34 A7");
    const QByteArray reply = hex("0B 02 50 B0 04 02 51 12 34 02 00 00 A1");
    // One noise byte, then frames well inside the idle gap of 50 ms: each
    // is answered.
    sim.send(hex("FF"));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(sim.exchange(request, 13), reply) << "frame " << i;
    // Noise that looks like the start of a frame is passed over too.
    sim.send(hex("08 02 50 B0"));
    EXPECT_EQ(sim.exchange(request, 13), reply);
    QString err;
    EXPECT_EQ(sim.stop(&err), 0);
    EXPECT_TRUE(err.contains(QLatin1String("requests 21, replies 21"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("garbage bytes 5"))) << err.toStdString();
}

long residentKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

TEST(SimProgram, AClientThatNeverReadsCannotMakeItGrow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
#  if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine, which would count as growth.
    const char *asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (QByteArray(asan ? asan : "") + ":quarantine_size_mb=0").constData(), 1);
#  endif
    SimProcess sim(dir.filePath(QStringLiteral("stderr")));
    // Under AddressSanitizer freed memory waits in the sanitizer's quarantine
    // (hundreds of MB at this rate of replies), which is not the program's:
    // the child runs without it. Other builds ignore the setting.
    const bool hadAsanOptions = qEnvironmentVariableIsSet("ASAN_OPTIONS");
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asanOptions + (asanOptions.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
    const bool started = sim.start({QStringLiteral("--no-life")});
    if (hadAsanOptions)
        qputenv("ASAN_OPTIONS", asanOptions);
    else
        qunsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(started);
    ASSERT_TRUE(sim.openLine(sim.linePath()));
    const int fd = sim.lineFd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const long before = residentKiB(sim.pid());

    // Requests as fast as the line takes them for a second and a half, and
    // never a read.
    QByteArray burst;
    for (int i = 0; i < 100; ++i)
        burst += hex("08 02 50 B0 04 02 51 12 34 A7");
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        if ((t.tv_sec - start.tv_sec) * 1000 + (t.tv_nsec - start.tv_nsec) / 1000000 > 1500)
            break;
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 50) > 0 && write(fd, burst.constData(), size_t(burst.size())) < 0 && errno != EAGAIN)
            break;
    }
    const long after = residentKiB(sim.pid());
    EXPECT_LT(after - before, 8 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";

    // A client that then clears its input gets the answer to its own request,
    // behind at most the rest of the reply that was going out.
    tcflush(fd, TCIFLUSH);
    usleep(200000);
    tcflush(fd, TCIFLUSH);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const QByteArray probeReply = hex("0B 02 50 B0 04 02 51 12 35 02 00 00 A2");
    sim.send(hex("08 02 50 B0 04 02 51 12 35 A8"));
    QByteArray got = sim.receive(2 * 13, 1500);
    EXPECT_TRUE(got.endsWith(probeReply)) << got.toHex(' ').constData();
    EXPECT_LE(got.size(), 2 * 13);
    QString err;
    EXPECT_EQ(sim.stop(&err), 0);
}

// With the web panel on, a stop removes the link and saves the state at
// once, before the panel is closed (that can take up to two seconds), so
// that a supervisor that kills it soon after loses neither.
TEST(SimProgram, AStopSavesTheStateBeforeThePanelCloses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString link = dir.filePath(QStringLiteral("plc"));
    SimProcess sim(dir.filePath(QStringLiteral("stderr")));
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--http"), QStringLiteral("0"),
                           QStringLiteral("--state-out"), state, QStringLiteral("--link"), link}));
    usleep(100000);
    kill(sim.pid(), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    while ((!QFileInfo::exists(state) || QFileInfo(link).isSymLink()) && clock.elapsed() < 1000)
        usleep(10000);
    EXPECT_TRUE(QFileInfo::exists(state));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    QString err;
    EXPECT_EQ(sim.stop(&err), 0);
    EXPECT_TRUE(err.contains(QLatin1String("requests 0"))) << err.toStdString();
}

// One HTTP request to 127.0.0.1:port and the whole answer (the server closes
// the connection after it).
std::string httpRoundTrip(int port, const std::string &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
        && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        pollfd p = {fd, POLLIN, 0};
        ssize_t n;
        while (poll(&p, 1, TimeoutMs) > 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, size_t(n));
    }
    if (fd >= 0)
        close(fd);
    return answer;
}

// The port of the panel whose address the program printed to errPath, and
// into *token its token; 0 when there is none.
int panelPort(const QString &errPath, std::string *token)
{
    QFile err(errPath);
    if (!err.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLocal8Bit(err.readAll());
    const int at = text.indexOf(QLatin1String("http://127.0.0.1:"));
    const int hash = text.indexOf(QLatin1String("/#token="), at);
    if (at < 0 || hash < at)
        return 0;
    *token = text.mid(hash + 8, 32).toStdString();
    return text.mid(at + 17, hash - at - 17).toInt();
}

// The page counts the replies that went out, as the summary does: not those
// the device made and its faults then dropped.
TEST(SimProgram, ThePanelCountsTheRepliesSent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    SimProcess sim(errPath);
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--drop"), QStringLiteral("1"),
                           QStringLiteral("--http"), QStringLiteral("0")}));
    std::string token;
    const int port = panelPort(errPath, &token);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(sim.openLine(sim.linePath()));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sim.exchange(hex("08 02 50 B0 04 02 51 12 34 A7"), 13).isEmpty());
    const std::string answer =
        httpRoundTrip(port, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_NE(answer.find(R"("dropped":3)"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("replies":0)"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("requests":3)"), std::string::npos) << answer;
    QString summary;
    EXPECT_EQ(sim.stop(&summary), 0);
    EXPECT_TRUE(summary.contains(QLatin1String("requests 3, replies 0"))) << summary.toStdString();
}

// The page sends every rate it shows when one is applied: a simulator started
// with a delay longer than a minute takes it back, or none of its rates could
// be changed from the page.
TEST(SimProgram, ThePanelTakesTheDelayTheCommandLineTook)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    SimProcess sim(errPath);
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--delay"), QStringLiteral("0.1:90000"),
                           QStringLiteral("--http"), QStringLiteral("0")}));
    std::string token;
    const int port = panelPort(errPath, &token);
    ASSERT_GT(port, 0);
    const std::string body = R"({"drop": 0.2, "corrupt": 0, "truncate": 0, "delay": 0.1, "delay_ms": 90000})";
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string answer =
        httpRoundTrip(port,
                      "POST /api/faults HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin
                          + "\r\nX-Corvalin-Token: " + token + "\r\nContent-Type: application/json\r\nContent-Length: "
                          + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
    EXPECT_NE(answer.find(R"("drop":0.2)"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("delay_ms":90000)"), std::string::npos) << answer;
    QString summary;
    EXPECT_EQ(sim.stop(&summary), 0);
}

// A fault the panel does not know is refused by its name, and nothing of
// the body is applied: {"dorp": 0.5} was answered 200 and changed nothing.
TEST(SimProgram, ThePanelRefusesAFaultItDoesNotKnow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    SimProcess sim(errPath);
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--http"), QStringLiteral("0")}));
    std::string token;
    const int port = panelPort(errPath, &token);
    ASSERT_GT(port, 0);
    const auto post = [&](const std::string &body) {
        return httpRoundTrip(port,
                             "POST /api/faults HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                 + "\r\nX-Corvalin-Token: " + token
                                 + "\r\nContent-Type: application/json\r\nContent-Length: "
                                 + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    const struct
    {
        const char *body;
        const char *status;
        const char *says;
    } cases[] = {
        {R"({"dorp": 0.5})", "HTTP/1.1 400", "no fault \\\"dorp"},
        {R"({"drop": 0.5, "Delay": 0.5})", "HTTP/1.1 400", "no fault \\\"Delay"},
        {R"({"corrupt": 0.25})", "HTTP/1.1 200", R"("drop":0,)"},
    };
    for (const auto &c : cases) {
        const std::string answer = post(c.body);
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << c.body << ": " << answer;
        EXPECT_NE(answer.find(c.says), std::string::npos) << c.body << ": " << answer;
    }
    QString summary;
    EXPECT_EQ(sim.stop(&summary), 0);
}

// A serial device that goes away under it (an unplugged adapter: every read
// fails at once) leaves it stoppable: SIGTERM still ends it.
TEST(SimProgram, AStopEndsItAfterItsDeviceWentAway)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    fcntl(master, F_SETFD, FD_CLOEXEC); // the child must not hold it too
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString device = QString::fromLocal8Bit(ptsname(master));
    SimProcess sim(dir.filePath(QStringLiteral("stderr")));
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--device"), device}));
    close(master); // the device's other end is gone: every read ends at once
    usleep(100000);
    kill(sim.pid(), SIGTERM);
    const int status = sim.waitExit(TimeoutMs);
    ASSERT_NE(status, -1) << "SIGTERM did not end it";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A host that floods the line without a pause (the line is ready in every
// wait) cannot keep a stop signal from ending it.
TEST(SimProgram, AStopEndsItWhileTheLineIsFlooded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimProcess sim(dir.filePath(QStringLiteral("stderr")));
    ASSERT_TRUE(sim.start({QStringLiteral("--no-life")}));
    const int line = open(sim.linePath().toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    std::thread flood([line] {
        const std::vector<char> zeros(65536, 0);
        while (write(line, zeros.data(), zeros.size()) > 0)
            ; // until the line goes with the program
    });
    usleep(300000);
    kill(sim.pid(), SIGTERM);
    const int status = sim.waitExit(TimeoutMs);
    if (status == -1)
        kill(sim.pid(), SIGKILL); // lets the flood end
    flood.join();
    close(line);
    ASSERT_NE(status, -1) << "SIGTERM did not end it";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// corvalin-sim run to its end, for options it refuses at once.
int simExit(const QStringList &args, QString *stderrText)
{
    QProcess p;
    p.start(QStringLiteral(CORVALIN_SIM_PATH), args);
    if (!p.waitForFinished(TimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *stderrText = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitCode();
}

// Any command line it cannot use is bad usage, exit code 2, with a message
// that names what is wrong.
TEST(SimProgram, ABadCommandLineIsExitCodeTwo)
{
    const struct
    {
        QStringList args;
        const char *named;
    } cases[] = {
        {{QStringLiteral("--bogus")}, "bogus"},
        {{QStringLiteral("--drop")}, "drop"}, // no value
        {{QStringLiteral("--drop"), QStringLiteral("1.5")}, "--drop"},
        {{QStringLiteral("--drop"), QStringLiteral("0.1"), QStringLiteral("--corrupt"), QStringLiteral("-0.2")},
         "--corrupt"},
        {{QStringLiteral("--corrupt"), QStringLiteral("0.1"), QStringLiteral("--truncate"), QStringLiteral("x")},
         "--truncate"},
        {{QStringLiteral("--stop-bits"), QStringLiteral("1.5")}, "--stop-bits"},
        // Numbers too large for it: the message gives the range.
        {{QStringLiteral("--pace-baud"), QStringLiteral("99999999999")}, "from 0 to 2147483647"},
        {{QStringLiteral("--gap"), QStringLiteral("99999999999")}, "from 1 to 2147483647"},
        {{QStringLiteral("--delay"), QStringLiteral("0.5:99999999999")}, "MS 0 to 2147483647"},
        {{QStringLiteral("extra")}, "extra"},
        // A float's second word past the last word of the area.
        {{QStringLiteral("--wave"), QStringLiteral("1:FFFF")}, "up to FFFE"},
        // Asked for, and turned off by --no-life: said so, not left out silently.
        {{QStringLiteral("--no-life"), QStringLiteral("--counter"), QStringLiteral("1:0100")}, "leave out --counter"},
        {{QStringLiteral("--wave"), QStringLiteral("1:0200"), QStringLiteral("--no-life")}, "leave out --wave"},
        {{QStringLiteral("--clock"), QStringLiteral("1:1000:31000")}, "all within the area"},
        {{QStringLiteral("--clock"), QStringLiteral("1:0:1500000000")}, "all within the area"}, // 2 (COUNT - 1) > 2^31
        // Refused at once, not when the state is lost at the end of the run.
        {{QStringLiteral("--state-out"), QStringLiteral("/nonexistent-dir/state.json")}, "--state-out"},
    };
    for (const auto &c : cases) {
        QString err;
        EXPECT_EQ(simExit(c.args, &err), 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(err.startsWith(QLatin1String("corvalin-sim: "))) << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.named))) << c.named << ": " << err.toStdString();
    }
}

// A serial device another simulator serves on is refused, with the reason:
// two programs never answer on one line.
TEST(SimProgram, ADeviceInUseIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString device = QString::fromLocal8Bit(ptsname(master));
    SimProcess first(dir.filePath(QStringLiteral("stderr")));
    ASSERT_TRUE(first.start({QStringLiteral("--no-life"), QStringLiteral("--device"), device}));
    QString err;
    EXPECT_EQ(simExit({QStringLiteral("--no-life"), QStringLiteral("--device"), device}, &err), 1);
    EXPECT_TRUE(err.contains(QLatin1String("in use by another program"))) << err.toStdString();
    EXPECT_EQ(first.stop(&err), 0);
    close(master);
}

TEST(SimProgram, LinkNeverReplacesAUserFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString err;

    // A regular file, and a link to something that is not a pseudo-terminal.
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    EXPECT_EQ(simExit({QStringLiteral("--no-life"), QStringLiteral("--link"), file}, &err), 2);
    EXPECT_TRUE(err.contains(QLatin1String("not a symlink"))) << err.toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    f.close();
    const QString toFile = dir.filePath(QStringLiteral("to-notes"));
    ASSERT_TRUE(QFile::link(file, toFile));
    EXPECT_EQ(simExit({QStringLiteral("--no-life"), QStringLiteral("--link"), toFile}, &err), 2);
    EXPECT_EQ(QFile::symLinkTarget(toFile), file);

    // A link to a pseudo-terminal that another simulator serves.
    SimProcess other(dir.filePath(QStringLiteral("stderr-other")));
    ASSERT_TRUE(other.start({QStringLiteral("--no-life")}));
    const QString toLive = dir.filePath(QStringLiteral("to-live"));
    ASSERT_EQ(symlink(other.linePath().toLocal8Bit().constData(), toLive.toLocal8Bit().constData()), 0);
    EXPECT_EQ(simExit({QStringLiteral("--no-life"), QStringLiteral("--link"), toLive}, &err), 2);
    EXPECT_TRUE(err.contains(QLatin1String("a running process serves"))) << err.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(toLive), other.linePath());

    // A link left by a run that was killed is taken over, and removed at the
    // end; a link put in its place meanwhile is not.
    const QString stale = dir.filePath(QStringLiteral("stale"));
    ASSERT_EQ(symlink("/dev/pts/987654", stale.toLocal8Bit().constData()), 0);
    {
        SimProcess sim(dir.filePath(QStringLiteral("stderr-stale")));
        ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--link"), stale}));
        EXPECT_EQ(QFile::symLinkTarget(stale), sim.linePath());
        EXPECT_EQ(sim.stop(&err), 0);
        EXPECT_FALSE(QFileInfo(stale).isSymLink());
    }
    {
        SimProcess sim(dir.filePath(QStringLiteral("stderr-moved")));
        ASSERT_TRUE(sim.start({QStringLiteral("--no-life"), QStringLiteral("--link"), stale}));
        ASSERT_TRUE(QFile::remove(stale));
        ASSERT_TRUE(QFile::link(file, stale));
        EXPECT_EQ(sim.stop(&err), 0);
        EXPECT_EQ(QFile::symLinkTarget(stale), file);
    }
    other.stop(&err);
}

#endif

} // namespace
