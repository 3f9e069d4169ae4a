// The poll host as a commissioning instrument, against the simulator over a
// pseudo-terminal: a paced run of a fixed number of passes with engineering
// units, logged to CSV and summed up in statistics, the log checked against
// what the device holds; and the settings refused before polling starts.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const Variables = R"({"variables": [
  {"name": "temp",  "type": "int16", "address": "100", "unit": "°C", "scale": 0.1, "offset": -40},
  {"name": "flow",  "type": "int32", "address": "120", "unit": "l/h", "scale": 0.01},
  {"name": "flags", "type": "int16", "address": "102", "format": "hex"},
  {"name": "sp",    "type": "float", "address": "300", "unit": "bar"},
  {"name": "run",   "type": "bit",   "address": "25"}
]})";

const char *const Device = R"({"values": [
  {"station": 1, "type": "int16", "address": "100", "value": 634},
  {"station": 1, "type": "int32", "address": "120", "value": 123456},
  {"station": 1, "type": "int16", "address": "102", "value": 4660},
  {"station": 1, "type": "float", "address": "300", "value": 12.5},
  {"station": 1, "type": "bit",   "address": 25,    "value": 1}
]})";

class Commissioning : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString file(const char *name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    // Runs the host; its stdout lines, stderr and exit code.
    int poll(const QStringList &args, QList<QJsonObject> *events, QString *errors = nullptr)
    {
        QProcess host;
        host.start(CORVALIN_POLL_PATH, args);
        EXPECT_TRUE(host.waitForStarted(5000));
        EXPECT_TRUE(host.waitForFinished(30000)) << "the host did not stop";
        for (const QByteArray &line : host.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty() && events)
                events->append(QJsonDocument::fromJson(line).object());
        if (errors)
            *errors = QString::fromUtf8(host.readAllStandardError());
        return host.exitCode();
    }

    QTemporaryDir dir;
};

TEST_F(Commissioning, PacedScansWithUnitsLoggedToCsvAndSummedUp)
{
    const QString vars = file("vars.json", Variables);
    const QString init = file("device.json", Device);
    const QString csv = dir.filePath("log.csv");
    QList<QJsonObject> events;
    const int exitCode = poll({vars, "--json", "--rate", "150", "--scans", "5", "--csv", csv, "--stats-every", "0.3",
                               "--timeout", "1000", "--sim-args", "--no-life --init " + init},
                              &events);
    ASSERT_EQ(exitCode, 0);

    // Every line has its wall-clock time, agreeing with t_ms.
    ASSERT_FALSE(events.isEmpty());
    const QJsonObject start = events.first();
    ASSERT_EQ(start.value("event").toString(), QString("start"));
    const QDateTime t0 = QDateTime::fromString(start.value("ts").toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(t0.isValid()) << start.value("ts").toString().toStdString();
    for (const QJsonObject &e : events) {
        const QDateTime ts = QDateTime::fromString(e.value("ts").toString(), Qt::ISODateWithMs);
        ASSERT_TRUE(ts.isValid()) << e.value("event").toString().toStdString();
        EXPECT_EQ(t0.msecsTo(ts), static_cast<qint64>(e.value("t_ms").toDouble()));
    }

    const QJsonObject summary = events.last();
    ASSERT_EQ(summary.value("event").toString(), QString("summary"));
    EXPECT_EQ(summary.value("reason").toString(), QString("scans complete"));
    EXPECT_EQ(summary.value("passes").toInt(), 5);
    const QJsonObject frames = summary.value("frames").toObject();
    EXPECT_EQ(frames.value("sent").toInt(), summary.value("exchanges").toInt());
    EXPECT_EQ(frames.value("good").toInt(), frames.value("sent").toInt());
    EXPECT_EQ(frames.value("loss_pct").toDouble(), 0);
    const QJsonObject reply = summary.value("reply_ms").toObject();
    EXPECT_GT(reply.value("median").toDouble(), 0);
    EXPECT_LE(reply.value("median").toDouble(), reply.value("p99").toDouble());
    EXPECT_LE(reply.value("p99").toDouble(), reply.value("max").toDouble());
    const QJsonArray perVar = summary.value("var_stats").toArray();
    ASSERT_EQ(perVar.size(), 5);
    for (const QJsonValue &v : perVar) {
        SCOPED_TRACE(v.toObject().value("var").toString().toStdString());
        EXPECT_EQ(v.toObject().value("reads").toInt(), 5);
        EXPECT_EQ(v.toObject().value("failures").toInt(), 0);
        EXPECT_EQ(v.toObject().value("last_code").toInt(), 1);
        EXPECT_GT(v.toObject().value("worst_age_ms").toInt(), 0);
    }
    int periodic = 0;
    for (const QJsonObject &e : events)
        periodic += e.value("event").toString() == "stats" ? 1 : 0;
    EXPECT_GE(periodic, 1);

    // The log: a header with the units, one row per pass, the device's values.
    QFile log(csv);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QString("time,temp [°C],flow [l/h],flags,sp [bar],run"));
    QDateTime first, last;
    for (int i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const QStringList cells = lines[i].split(',');
        ASSERT_EQ(cells.size(), 6);
        // 634 x 0.1 - 40, 123456 x 0.01, 0x1234, 12.5, 1
        EXPECT_EQ(cells.mid(1), QStringList({"23.4", "1234.56", "0x1234", "12.5", "1"}));
        const QDateTime at = QDateTime::fromString(cells[0], Qt::ISODateWithMs);
        ASSERT_TRUE(at.isValid());
        if (!first.isValid())
            first = at;
        last = at;
    }
    // Five passes on a 150 ms grid: the last ends three periods or more
    // after the first, however long a pass took.
    EXPECT_GE(first.msecsTo(last), 450);
}

TEST_F(Commissioning, SettingsThatCannotWorkAreRefusedBeforePolling)
{
    const QString vars = file("vars.json", Variables);
    struct Case
    {
        QStringList args;
        int exitCode;
        const char *message;
    };
    const QList<Case> cases = {
        {{"--csv", dir.filePath("missing/log.csv")}, 2, "--csv: cannot write"},
        {{"--rate", "fast"}, 2, "--rate"},
        {{"--write", "temp=23.45"}, 2, "between two register values"},
        {{"--rs485"}, 4, "pseudo-terminal, which has no RS-485 mode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QList<QJsonObject> events;
        QString errors;
        EXPECT_EQ(poll(QStringList{vars, "--duration", "1"} + c.args, &events, &errors), c.exitCode);
        EXPECT_TRUE(errors.contains(c.message)) << errors.toStdString();
        for (const QJsonObject &e : events)
            EXPECT_NE(e.value("event").toString(), QString("exchange"));
    }
}

TEST_F(Commissioning, AFileThatCannotBeWrittenMidRunFailsTheRun)
{
    // The host may write this much to a file, as if the disk filled up then;
    // the capture's sidecar fits, so its trace fails during the run too.
    const struct
    {
        const char *option;
        const char *name;
        rlim_t limit;
        const char *reason;
    } cases[] = {
        {"--csv", "log.csv", 2048, "the CSV log cannot be written: File too large"},
        {"--capture", "t.pcap", 16384, "capture: cannot write the capture %1: File too large"},
    };
    const QString vars = file("vars.json", Variables);
    const QString init = file("device.json", Device);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        const QString path = dir.filePath(c.name);
        // The signal that would kill the host is ignored, so the write fails instead.
        struct rlimit before;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        struct rlimit small = before;
        small.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QProcess host;
        host.start(CORVALIN_POLL_PATH,
                   {vars, "--json", "--duration", "20", "--interval", "20", c.option, path, "--sim-args",
                    "--no-life --init " + init});
        const bool started = host.waitForStarted(5000);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(started);
        ASSERT_TRUE(host.waitForFinished(30000)) << "the host did not stop";

        // Not a run that did what it was asked: the exit code of a file
        // that cannot be written, and why in the summary.
        EXPECT_EQ(host.exitCode(), 2);
        QJsonObject summary;
        for (const QByteArray &line : host.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                summary = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(summary.value("event").toString(), QString("summary"));
        EXPECT_EQ(summary.value("exit_code").toInt(), 2);
        EXPECT_EQ(summary.value("exit_text").toString().toStdString(), "bad option, or output that cannot be written");
        EXPECT_EQ(summary.value("reason").toString().toStdString(), QString(c.reason).arg(path).toStdString());
    }
}

// Standard output on a full disk: the run stops, says why where errors go,
// and fails, in JSON as in plain lines.
TEST_F(Commissioning, OutputThatCannotBeWrittenFailsTheRun)
{
    const QString vars = file("vars.json", Variables);
    for (const char *mode : {"--json", "--plain"}) {
        SCOPED_TRACE(mode);
        QProcess host;
        host.setStandardOutputFile("/dev/full");
        host.start(CORVALIN_POLL_PATH, {vars, mode, "--duration", "20", "--sim-args", "--no-life"});
        ASSERT_TRUE(host.waitForStarted(5000));
        ASSERT_TRUE(host.waitForFinished(30000)) << "the host did not stop";
        EXPECT_EQ(host.exitCode(), 2);
        EXPECT_TRUE(host.readAllStandardError().contains(
            "corvalin-poll: standard output cannot be written: No space left on device (exit 2)"));
    }
}

// Every line a whole JSON object, the last the summary with the given reason.
void expectWholeJsonLinesEndingInSummary(const QList<QByteArray> &lines, const char *reason)
{
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        QJsonDocument::fromJson(line, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.constData();
    }
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    EXPECT_EQ(summary.value("event").toString().toStdString(), "summary");
    EXPECT_EQ(summary.value("reason").toString().toStdString(), reason);
}

// A stop while the reader is behind (a pipe it has let fill): the write the
// signal cuts short goes on, and the summary is still the last line, whole.
// The cut write passed for standard output that cannot be written: the
// summary was lost, and stderr said "stopped by signal (exit 2)" of a run
// that ended with 0.
TEST_F(Commissioning, AStopWhileTheReaderIsBehindKeepsTheSummary)
{
    const QString vars = file("vars.json", Variables);
    for (const QStringList &mode : QList<QStringList>{{"--json"}, {"--plain", "--trace"}}) {
        SCOPED_TRACE(mode.join(' ').toStdString());
        QProcess host;
        host.start(CORVALIN_POLL_PATH, QStringList{vars, "--sim-args", "--no-life"} + mode);
        ASSERT_TRUE(host.waitForStarted(5000));
        // Nothing is read meanwhile: a line per exchange fills the pipe, and
        // the host waits in a write when the signal comes.
        QThread::msleep(2000);
        ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
        ASSERT_TRUE(host.waitForFinished(30000)) << "the host did not stop";
        EXPECT_EQ(host.exitCode(), 0);
        const QByteArray errors = host.readAllStandardError();
        EXPECT_FALSE(errors.contains("exit")) << errors.constData();
        const QByteArray out = host.readAllStandardOutput();
        // A pipe holds 64 KiB, less the ends of its pages that no whole line fitted.
        ASSERT_GT(out.size(), 49152) << "the pipe never filled: the test shows nothing";
        ASSERT_TRUE(out.endsWith('\n'));
        const QList<QByteArray> lines = out.left(out.size() - 1).split('\n');
        if (mode.first() == "--json") {
            expectWholeJsonLinesEndingInSummary(lines, "stopped by signal");
        } else {
            EXPECT_TRUE(lines.last().startsWith("summary: ")) << lines.last().constData();
            EXPECT_TRUE(lines.last().endsWith("[stopped by signal]")) << lines.last().constData();
        }
    }
}

// Standard output that a program sharing it has left non-blocking (a
// terminal or a pipe): a reader that is behind makes the host wait, as a
// blocking one does. The run ended with exit 2, "standard output cannot be
// written: Resource temporarily unavailable", its last line cut short.
TEST_F(Commissioning, ANonBlockingOutputWaitsForItsReader)
{
    const QByteArray vars = file("vars.json", Variables).toLocal8Bit();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO); // the same open pipe: non-blocking in the host too
        execl(CORVALIN_POLL_PATH, CORVALIN_POLL_PATH, vars.constData(), "--json", "--duration", "3", "--sim-args",
              "--no-life", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    QThread::msleep(1500); // the pipe fills meanwhile
    QByteArray out;
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 30000), 0) << "the host did not stop";
        char buffer[65536];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n > 0)
            out.append(buffer, static_cast<int>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_GT(out.size(), 49152) << "the pipe never filled: the test shows nothing";
    ASSERT_TRUE(out.endsWith('\n'));
    expectWholeJsonLinesEndingInSummary(out.left(out.size() - 1).split('\n'), "duration reached");
}

} // namespace
