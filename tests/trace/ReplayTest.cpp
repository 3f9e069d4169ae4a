// corvalin-replay on captures of real runs: an untouched capture replays
// identically and ends with the values the host last showed; one changed
// request byte is reported at its exchange; a rotated trace replays across
// its files; bad, truncated and mismatched files are refused with exit 2.
// Each run ends after a number of exchanges, not after a time: how many there
// are, and which one a test changes, never depends on how busy the machine is.
#include "host/CaptureReader.h"
#include "host/CaptureSetup.h"
#include "host/ReplaySession.h"
#include "tests/trace/TraceRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct ReplayPeak
{
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    qint64 peakBytes = 0; // the replay's own, not the test's
    QByteArray out;
};

// corvalin-replay FILE, its standard output to outPath, and its peak memory.
ReplayPeak replayPeak(const QString &capture, const QString &outPath)
{
    ReplayPeak r;
    const QByteArray program = CORVALIN_REPLAY_PATH;
    const QByteArray file = QFile::encodeName(capture);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(file.constData()), nullptr};
    pid_t pid;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return r;
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.exited = WIFEXITED(status);
    r.exitCode = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.peakBytes = qint64(usage.ru_maxrss) * 1024;
    r.out = readAll(outPath);
    return r;
}

// The offset in a pcap file of the frame bytes of exchange n's request.
int requestOffset(const QByteArray &file, quint32 n)
{
    int at = 24;
    while (at + 16 <= file.size()) {
        quint32 caplen; // little-endian here, as libpcap wrote it
        std::memcpy(&caplen, file.constData() + at + 8, sizeof caplen);
        const QByteArray record = file.mid(at + 16, int(caplen));
        Capture::RecordHeader h;
        QString error;
        if (Capture::decodeHeader(record, &h, &error) && h.direction == Capture::ToDevice && h.exchange == n)
            return at + 16 + Capture::HeaderLen;
        at += 16 + int(caplen);
    }
    return -1;
}

// A failed test keeps its capture, so that the run can be replayed again.
void keepOnFailure(QTemporaryDir &dir)
{
    if (!::testing::Test::HasFailure())
        return;
    dir.setAutoRemove(false);
    std::fprintf(stderr, "the capture is kept in %s\n", qPrintable(dir.path()));
}

class Replay : public ::testing::Test
{
protected:
    static constexpr int Exchanges = 120;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The writes and the one-shot read are queued by the clock, but the run
        // lasts its exchanges however slow they are: on a slower machine the
        // requests only come at earlier exchanges.
        run = capturedPoll(dir, "line",
                           {"--count", QString::number(Exchanges), "--timeout", "60", "--retries", "2", "--write-at",
                            "0.3", "--write", "level=321", "--write", "setting=42.5", "--once-at", "0.6", "--once",
                            "total"},
                           "--seed 5 --corrupt 0.1 --delay 0.05:100");
        ASSERT_NE(run.exitCode, -1);
        exchanges = run.all("exchange").size();
        ASSERT_EQ(exchanges, Exchanges);
        // The host's calls come before the exchange one test changes (the
        // faults' timeouts alone take longer than their times).
        const LoadedTrace trace = loadTrace(run.pcap, 0);
        ASSERT_TRUE(trace.error.isEmpty()) << trace.error.toStdString();
        ASSERT_EQ(trace.calls, 3u);
        Capture::CallReader calls(trace.setup, trace.parts);
        for (Capture::HostCall c; calls.next(&c);)
            EXPECT_LT(c.beforeExchange, quint32(Exchanges / 2));
    }

    void TearDown() override { keepOnFailure(dir); }

    QTemporaryDir dir;
    PollRun run;
    int exchanges = 0;
};

TEST_F(Replay, UntouchedCaptureIsIdenticalAndEndsWithTheValuesShown)
{
    const Program p = replay({run.pcap});
    ASSERT_FALSE(p.crashed) << p.err.toStdString();
    EXPECT_EQ(p.exitCode, 0) << p.out.toStdString() << p.err.toStdString();
    EXPECT_TRUE(p.out.contains(QString("replayed %1 exchanges, identical").arg(exchanges).toLatin1()))
        << p.out.toStdString();
    // The last value the host showed for each variable is the replay's final one.
    QMap<QString, QString> shown;
    for (const QJsonObject &e : run.all("value"))
        shown[e.value("var").toString()] = QJsonDocument(QJsonArray{e.value("value")}).toJson(QJsonDocument::Compact);
    const Program json = replay({run.pcap, "--json"});
    const QList<QByteArray> lines = json.out.trimmed().split('\n');
    const QJsonObject result = QJsonDocument::fromJson(lines.last()).object();
    EXPECT_EQ(result.value("event").toString(), QString("replay_result"));
    EXPECT_TRUE(result.value("identical").toBool());
    EXPECT_EQ(result.value("exchanges").toInt(), exchanges);
    const QJsonObject values = result.value("values").toObject();
    ASSERT_FALSE(shown.isEmpty());
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(QString(QJsonDocument(QJsonArray{values.value(it.key())}).toJson(QJsonDocument::Compact)),
                  it.value());
    }
}

TEST_F(Replay, UntilStopsAtTheExchange)
{
    const Program p = replay({run.pcap, "--until", "7", "--trace"});
    EXPECT_EQ(p.exitCode, 0) << p.err.toStdString();
    EXPECT_TRUE(p.out.contains("replayed 7 exchanges, identical")) << p.out.toStdString();
    EXPECT_TRUE(p.out.contains("#7 ")) << p.out.toStdString();
    EXPECT_FALSE(p.out.contains("#8 ")) << p.out.toStdString();
}

TEST_F(Replay, OneChangedRequestByteIsTheDivergenceAtItsExchange)
{
    QByteArray bytes = readAll(run.pcap);
    const quint32 n = quint32(exchanges / 2);
    const int at = requestOffset(bytes, n);
    ASSERT_GT(at, 0);
    bytes[at + 4] = char(bytes.at(at + 4) ^ 0x01);
    writeAll(run.pcap, bytes);

    const Program p = replay({run.pcap});
    ASSERT_FALSE(p.crashed);
    EXPECT_EQ(p.exitCode, 1) << p.out.toStdString() << p.err.toStdString();
    EXPECT_TRUE(p.out.contains(QString("divergence at exchange %1 ").arg(n).toLatin1())) << p.out.toStdString();
    EXPECT_TRUE(p.out.contains("recorded: ")) << p.out.toStdString();
    EXPECT_TRUE(p.out.contains("built:    ")) << p.out.toStdString();
    EXPECT_TRUE(p.out.contains("variant A ")) << p.out.toStdString();
    EXPECT_FALSE(p.out.contains("identical"));
}

TEST_F(Replay, BadInputIsRefusedWithExitTwo)
{
    const QString sidecar = Capture::sidecarPath(run.pcap);
    const QByteArray good = readAll(run.pcap);
    struct Case
    {
        const char *name;
        const char *message;
    };
    const Case cases[] = {
        {"truncated", "cut short or damaged"},
        {"other link type", "link type 1"},
        {"not pcap", "not a pcap file"},
        {"no sidecar", "a capture is read with its sidecar"},
        {"other session", "does not match"},
        {"other variant", "does not match"},
        {"no capture", "cannot open "},
        {"too many values", "\"count\" is not a whole number from 0 to 1024"},
        {"too many in all", "the capture comes to more than 2097152 values, the most one run polls"},
    };
    // A sidecar of n copies of its first variable, each of count 16-bit values.
    const auto writeManyOfTheFirst = [](QJsonObject *sidecar, int count, int n, const QString &path) {
        QJsonObject v = sidecar->value("variables").toArray().first().toObject();
        v["data_type"] = 1;
        v["count"] = count;
        QJsonArray many;
        for (int i = 0; i < n; ++i) {
            v["name"] = QString("v%1").arg(i);
            many.append(v);
        }
        (*sidecar)["variables"] = many;
        writeAll(Capture::sidecarPath(path), QJsonDocument(*sidecar).toJson());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = c.name;
        const QString path = dir.filePath(QString(c.name).replace(' ', '-') + ".pcap");
        writeAll(path, good);
        QFile::copy(sidecar, Capture::sidecarPath(path));
        QFile::copy(Capture::callsPath(run.pcap), Capture::callsPath(path));
        QJsonObject s = QJsonDocument::fromJson(readAll(sidecar)).object();
        if (name == "truncated") {
            writeAll(path, good.left(good.size() - 7));
        } else if (name == "other link type") {
            QByteArray b = good;
            b[20] = 1; // the link type in the file header (little-endian here)
            writeAll(path, b);
        } else if (name == "not pcap") {
            writeAll(path, "plain text, not a capture\n");
        } else if (name == "no sidecar") {
            QFile::remove(Capture::sidecarPath(path));
        } else if (name == "too many values") {
            // Far more than a variables file may give: the replay aborted,
            // out of memory in the i386 build.
            writeManyOfTheFirst(&s, 1 << 20, 200, path);
        } else if (name == "too many in all") {
            // Each one allowed, but more than a run polls: a sidecar of
            // 200,000 of them took the replay out of memory.
            writeManyOfTheFirst(&s, 1024, 2049, path);
        } else if (name == "no capture") {
            // A name mistyped: neither the capture nor a sidecar is there.
            QFile::remove(path);
            QFile::remove(Capture::sidecarPath(path));
        } else if (name == "other session") {
            s["session"] = "ffffffffffffffffffffffffffffffff";
            writeAll(Capture::sidecarPath(path), QJsonDocument(s).toJson());
        } else if (name == "other variant") {
            QJsonObject com = s.value("com_info").toObject();
            QJsonArray words = com.value("words").toArray();
            words[14] = 1;
            com["words"] = words;
            s["com_info"] = com;
            writeAll(Capture::sidecarPath(path), QJsonDocument(s).toJson());
        }
        const Program p = replay({path});
        EXPECT_FALSE(p.crashed);
        EXPECT_EQ(p.exitCode, 2) << p.out.toStdString();
        EXPECT_TRUE(p.err.contains(c.message)) << p.err.toStdString();
        EXPECT_TRUE(p.err.startsWith("corvalin-replay: ")) << p.err.toStdString();
        if (name == "no capture") {
            EXPECT_TRUE(p.err.contains(QFile::encodeName(path) + ": No such file or directory\n"))
                << p.err.toStdString();
        }
    }
}

// The host hands the driver one definition per value; the capture must hold
// those, not the file's entry, or the replayed driver polls another list.
// A capture may come from anywhere: what its sidecar names is shown, and
// none of it moves the cursor, clears the screen or sets the terminal's title.
TEST_F(Replay, TextsOfTheCaptureNeverDriveTheTerminal)
{
    const QString path = dir.filePath("texts.pcap");
    writeAll(path, readAll(run.pcap));
    for (const bool badCall : {false, true}) {
        QByteArray calls = readAll(Capture::callsPath(run.pcap));
        SCOPED_TRACE(badCall ? "a call of no known name" : "a variable's name");
        QJsonObject s = QJsonDocument::fromJson(readAll(Capture::sidecarPath(run.pcap))).object();
        QJsonArray vars = s.value("variables").toArray();
        QJsonObject first = vars.at(0).toObject();
        first["name"] = QString("level\x1b[2J\x1b]0;title\x07");
        vars[0] = first;
        s["variables"] = vars;
        if (badCall) {
            const int end = calls.indexOf('\n');
            QJsonObject call = QJsonDocument::fromJson(calls.left(end)).object();
            call["call"] = QString("Set\x1b[31m");
            calls = QJsonDocument(call).toJson(QJsonDocument::Compact) + calls.mid(end);
        }
        writeAll(Capture::sidecarPath(path), QJsonDocument(s).toJson());
        writeAll(Capture::callsPath(path), calls);
        const Program p = replay({path});
        EXPECT_FALSE(p.crashed);
        EXPECT_EQ(p.exitCode, badCall ? 2 : 0) << p.out.toStdString() << p.err.toStdString();
        EXPECT_TRUE((p.out + p.err).contains(badCall ? "unknown call \"Set" : "level")) << p.out.toStdString();
        for (const char c : p.out + p.err)
            EXPECT_TRUE(uchar(c) >= 0x20 || c == '\n') << "control character " << int(uchar(c));
    }
}

// A bad --until is refused with the range it takes; past 4294967295 the
// message said "1 or more" of a number that was.
TEST(ReplayOptions, ABadUntilIsRefusedWithItsRange)
{
    for (const char *value : {"0", "4294967296", "99999999999", "-1", "12x"}) {
        SCOPED_TRACE(value);
        const Program p = replay({"site.pcap", "--until", value});
        EXPECT_EQ(p.exitCode, 2);
        EXPECT_EQ(p.err.toStdString(),
                  QString("corvalin-replay: bad value \"%1\" for --until (an exchange number, "
                          "from 1 to 4294967295)\n")
                      .arg(value)
                      .toStdString());
    }
}

// A run whose port could not be opened leaves a capture of its session note
// alone, and a sidecar without the driver's setup: the replay says so. It
// said "sidecar com_info: 0 words, not 19", as of a damaged sidecar.
TEST(ReplayEmpty, ACaptureOfARunThatNeverStartedIsNamedAsSuch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pcap = dir.filePath("none.pcap");
    const Program poll = runProgram(
        CORVALIN_POLL_PATH,
        {writeFile(dir, "vars.json", TraceVariables), "--port", dir.filePath("no-such-port"), "--capture", pcap});
    ASSERT_EQ(poll.exitCode, 4) << poll.err.toStdString();
    const Program p = replay({pcap});
    EXPECT_EQ(p.exitCode, 2);
    EXPECT_TRUE(p.err.contains("the run ended before it set the driver up, and the capture holds no exchange"))
        << p.err.toStdString();
}

// Its answer written nowhere (standard output on a full disk) is no answer.
TEST_F(Replay, OutputThatCannotBeWrittenIsExitTwo)
{
    for (const char *mode : {"--trace", "--json"}) {
        SCOPED_TRACE(mode);
        QProcess p;
        p.setStandardOutputFile("/dev/full");
        p.start(CORVALIN_REPLAY_PATH, {run.pcap, mode});
        ASSERT_TRUE(p.waitForStarted(5000));
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 2);
        EXPECT_TRUE(p.readAllStandardError().contains(
            "corvalin-replay: standard output cannot be written: No space left on device"));
    }
}

// Standard output that a program sharing it has left non-blocking (a
// terminal or a pipe): a reader that is behind makes the replay wait, as a
// blocking one does. The replay ended with exit 2, "standard output cannot
// be written: Resource temporarily unavailable", its answer cut short.
TEST(ReplayOutput, ANonBlockingOutputWaitsForItsReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PollRun run = capturedPoll(dir, "long", {"--count", "600"}, QString());
    ASSERT_EQ(run.exitCode, 0);
    const QByteArray file = QFile::encodeName(run.pcap);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO); // the same open pipe: non-blocking in the replay too
        execl(CORVALIN_REPLAY_PATH, CORVALIN_REPLAY_PATH, file.constData(), "--trace", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    QThread::msleep(1000); // the pipe fills meanwhile
    QByteArray out;
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 30000), 0) << "the replay did not end";
        char buffer[65536];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            out.append(buffer, int(n));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_GT(out.size(), 65536) << "the pipe never filled: the test shows nothing";
    EXPECT_TRUE(out.contains("replayed 600 exchanges, identical\nfinal values:\n")) << out.right(500).toStdString();
    // The last variable's value is the last line, whole.
    EXPECT_TRUE(QRegularExpression("\n  alarm = [^\n]+\n$").match(QString::fromLatin1(out)).hasMatch())
        << out.right(500).toStdString();
}

TEST(ReplayMultiValue, AVariableOfSeveralValuesReplaysIdentically)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PollRun run = capturedPoll(dir, "multi", {"--count", "2000", "--timeout", "60"}, "--seed 2",
                                     R"({"variables": [
                                       {"name": "levels", "type": "int16", "address": "100", "count": 3},
                                       {"name": "total",  "type": "int32", "address": "120"}
                                     ]})");
    ASSERT_NE(run.exitCode, -1);
    const int exchanges = run.all("exchange").size();
    ASSERT_EQ(exchanges, 2000);
    const Program p = replay({run.pcap});
    EXPECT_EQ(p.exitCode, 0) << p.out.toStdString() << p.err.toStdString();
    EXPECT_TRUE(p.out.contains(QString("replayed %1 exchanges, identical").arg(exchanges).toLatin1()))
        << p.out.toStdString();
    keepOnFailure(dir);
}

// A variable no exchange fetched (the run ended first; variant B's bit read
// does not carry bit 12) has no value in the replay either, as it had none
// in the run: not the 0 the driver's cache starts with.
TEST(ReplayValues, AVariableTheRunNeverReadHasNoValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PollRun run = capturedPoll(dir, "few", {"--variant", "B", "--count", "3", "--timeout", "60"}, "--seed 1");
    ASSERT_NE(run.exitCode, -1);
    QMap<QString, QJsonValue> shown;
    for (const QJsonObject &e : run.all("value"))
        shown[e.value("var").toString()] = e.value("value");
    ASSERT_FALSE(shown.isEmpty());
    const Program json = replay({run.pcap, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.out.toStdString() << json.err.toStdString();
    const QJsonObject values =
        QJsonDocument::fromJson(json.out.trimmed().split('\n').last()).object().value("values").toObject();
    ASSERT_EQ(values.size(), 7) << json.out.toStdString();
    EXPECT_LT(shown.size(), values.size());
    for (auto it = values.begin(); it != values.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const auto text = [](const QJsonValue &v) {
            return QString(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).toStdString();
        };
        EXPECT_EQ(text(it.value()), text(shown.value(it.key(), QJsonValue())));
    }
    const Program text = replay({run.pcap});
    EXPECT_TRUE(text.out.contains("  alarm = -\n")) << text.out.toStdString();
    keepOnFailure(dir);
}

// A write after the last read of its variable: the run showed the value it
// read (the device's -7), and so does the replay, not the 321 the driver's
// cache took with the write.
// Values as the run showed them: scaled with their unit, in their own format
// or the run's --format.
TEST(ReplayValues, EachValueIsShownAsTheRunShowedIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char *const variables = R"({"variables": [
      {"name": "level",   "type": "int16",  "address": "100", "scale": 0.5, "offset": 10, "unit": "bar"},
      {"name": "total",   "type": "int32",  "address": "120"},
      {"name": "recipe",  "type": "int16w", "address": "10", "format": "dec"},
      {"name": "setting", "type": "float",  "address": "300", "scale": 2, "unit": "l/h"}
    ]})";
    const PollRun run = capturedPoll(dir, "look", {"--count", "8", "--format", "hex"}, QString(), variables);
    ASSERT_EQ(run.exitCode, 0);
    const Program text = replay({run.pcap});
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
    for (const char *line :
         {"  level = 6.5 bar\n", "  total = 0x0001E240\n", "  recipe = 4660\n", "  setting = 25 l/h\n"})
        EXPECT_TRUE(text.out.contains(line)) << line << " in\n" << text.out.toStdString();
    // And in JSON the numbers the run's value events carried.
    QMap<QString, QJsonValue> shown;
    for (const QJsonObject &e : run.all("value"))
        shown[e.value("var").toString()] = e.value("value");
    const Program json = replay({run.pcap, "--json"});
    const QJsonObject values =
        QJsonDocument::fromJson(json.out.trimmed().split('\n').last()).object().value("values").toObject();
    ASSERT_EQ(values.size(), 4) << json.out.toStdString();
    for (auto it = values.begin(); it != values.end(); ++it)
        EXPECT_EQ(it.value(), shown.value(it.key())) << it.key().toStdString();
    keepOnFailure(dir);
}

TEST(ReplayValues, AWriteAfterTheLastReadIsNotShown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One pass, then the write in the next pass's place, then the end.
    const PollRun run = capturedPoll(
        dir, "late",
        {"--duration", "0.6", "--rate", "1000", "--write-at", "0.3", "--write", "level=321", "--timeout", "60"},
        "--seed 1");
    ASSERT_NE(run.exitCode, -1);
    QJsonValue shown;
    for (const QJsonObject &e : run.all("value"))
        if (e.value("var").toString() == "level")
            shown = e.value("value");
    ASSERT_EQ(shown.toDouble(), -7.0);
    const QList<QJsonObject> written = run.all("write_result");
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.first().value("ok").toBool());
    const Program json = replay({run.pcap, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.out.toStdString() << json.err.toStdString();
    const QJsonObject values =
        QJsonDocument::fromJson(json.out.trimmed().split('\n').last()).object().value("values").toObject();
    EXPECT_EQ(values.value("level").toDouble(), -7.0) << json.out.toStdString();
    keepOnFailure(dir);
}

TEST(ReplayRotated, ReplaysEveryPartUpToTheOneGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PollRun run =
        capturedPoll(dir, "rot", {"--variant", "B", "--count", "400", "--timeout", "60", "--capture-max", "0.004"},
                     "--seed 3 --corrupt 0.05");
    ASSERT_NE(run.exitCode, -1);
    const QStringList parts = QDir(dir.path()).entryList({"rot*.pcap"}, QDir::Files, QDir::Name);
    ASSERT_GE(parts.size(), 3) << parts.join(" ").toStdString();
    int total = 0;
    QString last;
    for (int k = 1; k <= parts.size(); ++k) {
        const QString path = dir.filePath(k == 1 ? QString("rot.pcap") : QString("rot-%1.pcap").arg(k));
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        EXPECT_LE(QFile(path).size(), 4000);
        total += Capture::readCaptureFile(path).exchanges.size();
        last = path;
    }
    EXPECT_EQ(total, run.all("exchange").size());
    const Program p = replay({last});
    EXPECT_EQ(p.exitCode, 0) << p.out.toStdString() << p.err.toStdString();
    EXPECT_TRUE(p.out.contains(QString("replayed %1 exchanges, identical").arg(total).toLatin1()))
        << p.out.toStdString();

    // An earlier part cut short: the message names the whole exchanges, and
    // the last part replays them with --until, as it says.
    const QString second = dir.filePath("rot-2.pcap");
    QFile cut(second);
    ASSERT_TRUE(cut.resize(cut.size() - 10));
    const Program refused = replay({last});
    EXPECT_EQ(refused.exitCode, 2) << refused.err.toStdString();
    const QRegularExpressionMatch m = QRegularExpression("replay them with --until (\\d+)\\)").match(refused.err);
    ASSERT_TRUE(m.hasMatch()) << refused.err.toStdString();
    const Program until = replay({last, "--until", m.captured(1)});
    EXPECT_EQ(until.exitCode, 0) << until.out.toStdString() << until.err.toStdString();
    EXPECT_TRUE(until.out.contains(QString("replayed %1 exchanges, identical").arg(m.captured(1)).toLatin1()))
        << until.out.toStdString();
    keepOnFailure(dir);
}

// A capture of days on a line is larger than the replay's address space
// (4 GiB in the i386 build): it is read an exchange at a time, never whole.
TEST(ReplayLarge, ACaptureIsReplayedInLessMemoryThanItTakesOnDisk)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One pass over the cyclic list, the values still: every pass after it
    // is the same exchanges again, which makes a long run cheaply.
    const int pass = 10; // five word reads, the five frames of the bit read
    const PollRun run = capturedPoll(dir, "pass", {"--count", QString::number(pass)}, QString());
    ASSERT_EQ(run.exitCode, 0);
    const QByteArray one = readAll(run.pcap);
    int body = 24; // the file header, then the session note
    quint32 noteLen;
    std::memcpy(&noteLen, one.constData() + body + 8, sizeof noteLen);
    body += 16 + int(noteLen);
    const QByteArray records = one.mid(body);

    const int copies = 60000; // about 64 MB
    const QString big = dir.filePath("long.pcap");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(one.left(body));
        QByteArray chunk = records;
        for (int c = 0; c < copies; ++c) {
            // Each record's exchange number (its pseudo-header's last four bytes), one pass on.
            for (int at = 0; at + 16 <= chunk.size();) {
                quint32 caplen;
                std::memcpy(&caplen, chunk.constData() + at + 8, sizeof caplen);
                char *number = chunk.data() + at + 16 + 16;
                const quint32 n = (quint32(quint8(number[0])) << 24 | quint32(quint8(number[1])) << 16
                                   | quint32(quint8(number[2])) << 8 | quint8(number[3]))
                    + (c > 0 ? pass : 0);
                for (int k = 0; k < 4; ++k)
                    number[k] = char(n >> (24 - 8 * k));
                at += 16 + int(caplen);
            }
            f.write(chunk);
        }
    }
    Capture::Setup setup;
    QString why;
    ASSERT_TRUE(Capture::Setup::fromJson(readAll(Capture::sidecarPath(run.pcap)), &setup, &why)) << why.toStdString();
    setup.exchanges = quint32(pass * copies);
    writeAll(Capture::sidecarPath(big), QJsonDocument(setup.toJson()).toJson());
    QFile::copy(Capture::callsPath(run.pcap), Capture::callsPath(big));

    const ReplayPeak replayed = replayPeak(big, dir.filePath("out.txt"));
    ASSERT_TRUE(replayed.exited) << "the replay was killed by signal " << replayed.signal;
    EXPECT_EQ(replayed.exitCode, 0) << replayed.out.toStdString();
    EXPECT_TRUE(replayed.out.contains(QString("replayed %1 exchanges, identical").arg(pass * copies).toLatin1()))
        << replayed.out.left(2000).toStdString();
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow and quarantine would be counted as the replay's.
    EXPECT_LT(replayed.peakBytes, QFileInfo(big).size()) << "peak " << replayed.peakBytes << " bytes";
#endif
}

// A day of writes, one a second, is some 86,400 host calls: they are read
// as they are made, never all held. (Each was kept, some 250 bytes apiece,
// the calls file read whole beside them: the replay of a month took a
// gigabyte more.) The calls come after the run's last exchange, as writes
// queued when the run ended, so that they cost the replay only their reading.
TEST(ReplayLarge, TheCallsOfALongRunOfWritesAreNotHeld)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PollRun run = capturedPoll(dir, "w", {"--count", "10", "--write", "level=5"}, QString());
    ASSERT_EQ(run.exitCode, 0);
    const ReplayPeak few = replayPeak(run.pcap, dir.filePath("few.txt"));
    ASSERT_EQ(few.exitCode, 0) << few.out.toStdString();

    Capture::Setup setup;
    QString why;
    ASSERT_TRUE(Capture::Setup::fromJson(readAll(Capture::sidecarPath(run.pcap)), &setup, &why)) << why.toStdString();
    ASSERT_EQ(setup.callCount, 1u);
    const int calls = 100000;
    {
        QFile f(Capture::callsPath(run.pcap));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        Capture::HostCall write;
        write.beforeExchange = 11;
        write.hostText = "level";
        write.dataType = 1;
        write.addrText = "100";
        write.stationNo = 1;
        write.count = 1;
        write.ownerKind = 1;
        write.value = QByteArray::fromHex("0500");
        // A line at a time: the peak a spawned program shows is at least the
        // test's own (the kernel keeps it across the exec).
        for (int i = 2; i <= calls + 1; ++i) {
            write.ownerId = i;
            f.write(Capture::callLine(write, i) + '\n');
        }
    }
    setup.callCount = quint32(calls + 1);
    writeAll(Capture::sidecarPath(run.pcap), QJsonDocument(setup.toJson()).toJson());

    const ReplayPeak many = replayPeak(run.pcap, dir.filePath("many.txt"));
    ASSERT_TRUE(many.exited) << "the replay was killed by signal " << many.signal;
    EXPECT_EQ(many.exitCode, 0) << many.out.toStdString();
    EXPECT_TRUE(many.out.contains("replayed 10 exchanges, identical")) << many.out.toStdString();
#if !defined(__SANITIZE_ADDRESS__)
    // Held, they came to some 40 MB (the file, then the calls); read as they
    // are made, to nothing the peak shows.
    EXPECT_LT(many.peakBytes - few.peakBytes, 4 * 1024 * 1024)
        << "peak " << many.peakBytes << " bytes with the calls, " << few.peakBytes << " without";
#endif
    keepOnFailure(dir);
}

} // namespace
