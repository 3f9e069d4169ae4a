// The host on a line that misbehaves: a late reply never passes for a later
// request's, a line that goes away is noticed (and with --reopen taken up
// again), and a run whose exchanges mostly fail ends as a failed link.
#include "HostRun.h"

#include <QElapsedTimer>
#include <QHash>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

const char *const FourWords = R"({"variables": [
  {"name": "w1", "type": "int16", "address": "100"},
  {"name": "w2", "type": "int16", "address": "101"},
  {"name": "w3", "type": "int16", "address": "102"},
  {"name": "w4", "type": "int16", "address": "103"}
]})";

QByteArray fourValues(int base)
{
    QByteArray json = "{\"values\": [";
    for (int i = 0; i < 4; ++i)
        json += QString("%1{\"station\": 1, \"type\": \"int16\", \"address\": \"%2\", \"value\": %3}")
                    .arg(i ? ", " : "")
                    .arg(0x100 + i, 0, 16)
                    .arg(base * (i + 1))
                    .toUtf8();
    return json + "]}";
}

struct Late
{
    const char *name;
    const char *simArgs;
    QStringList hostArgs;
    bool valuesExpected; // some replies come in time
};

class LateReply : public EndToEnd, public ::testing::WithParamInterface<Late>
{};

TEST_P(LateReply, IsNeverPairedWithALaterRequest)
{
    const QString vars = file("vars.json", FourWords);
    const QString init = file("device.json", fourValues(1111));
    const HostRun run = poll(QStringList{"--vars", vars, "--duration", "4"} + GetParam().hostArgs,
                             "--init " + init + " --pace-baud 9600 " + GetParam().simArgs);

    const QHash<QString, int> held = {{"w1", 1111}, {"w2", 2222}, {"w3", 3333}, {"w4", 4444}};
    QHash<QString, int> seen;
    for (const QJsonObject &v : run.all("value")) {
        const QString var = v.value("var").toString();
        EXPECT_EQ(v.value("value").toInt(), held.value(var)) << var.toStdString() << " at " << v.value("t_ms").toInt();
        ++seen[var];
    }
    if (GetParam().valuesExpected) {
        EXPECT_EQ(seen.size(), 4);
    }
    const QJsonObject summary = run.summary();
    // The fault really happened, and the late bytes went to the discard.
    EXPECT_GT(summary.value("retries").toInt(), 0);
    EXPECT_GT(summary.value("stale_bytes").toInt(), 0);
    ASSERT_FALSE(run.all("stale").isEmpty());
    EXPECT_FALSE(run.all("stale").first().value("reason").toString().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Delays, LateReply,
    ::testing::Values(Late{"Seeded", "--delay 0.2:300 --seed 7", {}, true},
                      Late{"SeededWithEchoCheck", "--delay 0.2:300 --seed 7", {"--check-echo"}, true},
                      Late{"JustPastTheTimeout", "--delay 1:210 --seed 1", {"--timeout", "200"}, false}),
    [](const ::testing::TestParamInfo<Late> &info) { return std::string(info.param.name); });

TEST_F(EndToEnd, ALinkThatMostlyFailsIsAFailedLink)
{
    const QString vars = file("vars.json", FourWords);
    const QStringList args = {"--vars", vars, "--retries", "0", "--timeout", "50", "--duration", "2"};
    const HostRun lossy = poll(args, "--drop 0.5 --seed 3");
    EXPECT_EQ(lossy.exitCode, 5);
    EXPECT_GT(lossy.summary().value("successes").toInt(), 0);
    EXPECT_GT(lossy.summary().value("loss_percent").toDouble(), 20);
    EXPECT_TRUE(lossy.summary().value("reason").toString().contains("link quality"))
        << lossy.summary().value("reason").toString().toStdString();

    const HostRun tolerated = poll(args + QStringList{"--max-loss", "90"}, "--drop 0.5 --seed 3");
    EXPECT_EQ(tolerated.exitCode, 0);
}

// A simulator of our own, serving on a pseudo-terminal (and a link to it).
class Sim
{
public:
    ~Sim() { stop(); }
    bool start(const QStringList &args)
    {
        process.start(CORVALIN_SIM_PATH, args);
        if (!process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && clock.elapsed() < 5000)
            process.waitForReadyRead(100);
        const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
        path = line.section("serving on ", 1);
        return !path.isEmpty();
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    QProcess process;
    QString path;
};

// A host whose output is read while it runs.
class LiveHost
{
public:
    explicit LiveHost(const QStringList &args) { process.start(CORVALIN_POLL_PATH, args + QStringList{"--json"}); }
    ~LiveHost()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    // Waits (bounded) until the output holds the text.
    bool waitFor(const QByteArray &text, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            output += process.readAllStandardOutput();
            if (output.indexOf(text, from) >= 0) {
                from = output.indexOf(text, from) + text.size();
                return true;
            }
            if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(50);
        }
    }
    HostRun finish(int timeoutMs)
    {
        HostRun run;
        EXPECT_TRUE(process.waitForFinished(timeoutMs)) << "the host did not stop";
        output += process.readAllStandardOutput();
        run.exitCode = process.exitCode();
        run.parse(output);
        return run;
    }
    // CPU time used so far, in seconds.
    double cpuSeconds() const
    {
        QFile stat(QString("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        // After the name: state is field 3, utime 14 and stime 15.
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
    }
    QProcess process;
    QByteArray output;
    int from = 0;
};

TEST_F(EndToEnd, ALineThatGoesAwayEndsTheRunAtOnce)
{
    const QString vars = file("vars.json", FourWords);
    Sim sim;
    ASSERT_TRUE(sim.start({"--no-life"}));
    LiveHost host({"--vars", vars, "--port", sim.path, "--duration", "30"});
    ASSERT_TRUE(host.waitFor("\"event\":\"value\"", 10000));
    QElapsedTimer clock;
    clock.start();
    sim.stop();
    const HostRun run = host.finish(10000);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.summary().value("reason").toString().startsWith("serial port lost"))
        << run.summary().value("reason").toString().toStdString();
    EXPECT_EQ(run.summary().value("line_losses").toInt(), 1);
    EXPECT_EQ(run.all("line_lost").size(), 1);
}

// A reply timeout of minutes on a line that answers nothing: a stop still
// ends the run at once, and the exchange it cut short counts for nothing.
TEST_F(EndToEnd, AStopEndsTheRunAtOnceWhileAReplyIsAwaited)
{
    const QString vars = file("vars.json", FourWords);
    for (const int signal : {SIGTERM, SIGINT}) {
        LiveHost host({"--vars", vars, "--timeout", "60000", "--sim-args", "--no-life --drop 1"});
        ASSERT_TRUE(host.waitFor("\"event\":\"start\"", 10000));
        QThread::msleep(300); // the first frame is out, its reply awaited
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(host.process.processId()), signal);
        const HostRun run = host.finish(10000);
        EXPECT_LT(clock.elapsed(), 2000) << "signal " << signal;
        EXPECT_EQ(run.summary().value("reason").toString(), QString("stopped by signal"));
        EXPECT_EQ(run.summary().value("exchanges").toInt(), 0);
        EXPECT_EQ(run.summary().value("frames").toObject().value("no_reply").toInt(), 0);
    }
}

// Ctrl-C while the simulator child is still starting (one that is slow to
// name its device): the run ends at once, as a stop, not as a simulator that
// could not be started.
TEST_F(EndToEnd, AStopWhileTheSimulatorStartsEndsTheRunAsAStop)
{
    const QString slow = file("slow-sim.sh", "#!/bin/sh\nexec sleep 30\n");
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LiveHost host({"--vars", file("vars.json", FourWords), "--sim", slow});
    ASSERT_TRUE(host.process.waitForStarted(5000));
    QThread::msleep(300);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(host.process.processId()), SIGINT);
    const HostRun run = host.finish(10000);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_NE(run.exitCode, 4);
    EXPECT_EQ(run.summary().value("reason").toString(), QString("stopped by signal"));
}

TEST_F(EndToEnd, ASimulatorChildThatExitsIsNamed)
{
    const QString vars = file("vars.json", FourWords);
    LiveHost host({"--vars", vars, "--duration", "30", "--sim-args", "--no-life"});
    ASSERT_TRUE(host.waitFor("\"event\":\"value\"", 10000));
    QFile children(QString("/proc/%1/task/%1/children").arg(host.process.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const qint64 child = children.readAll().trimmed().split(' ').first().toLongLong();
    ASSERT_GT(child, 0);
    ::kill(pid_t(child), SIGKILL);
    const HostRun run = host.finish(10000);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.summary().value("reason").toString().contains("simulator"))
        << run.summary().value("reason").toString().toStdString();
    EXPECT_EQ(run.summary().value("line_losses").toInt(), 1);
    ASSERT_EQ(run.all("line_lost").size(), 1);
    EXPECT_EQ(run.all("line_lost").at(0).value("reason").toString(), QString("the simulator was killed"));
}

// The child's output is taken only now and then while it is quiet; one that
// prints at every request must still never fill its pipe and stall mid-reply.
// Plain output, so that the host runs at its full rate.
TEST_F(EndToEnd, ASimulatorChildThatPrintsAtEveryRequestNeverStalls)
{
    const QString vars = file("vars.json", FourWords);
    QProcess host;
    host.start(CORVALIN_POLL_PATH,
               {"--vars", vars, "--plain", "--interval", "3600000", "--duration", "2", "--timeout", "50", "--retries",
                "0", "--sim-args", "--no-life --verbose"});
    ASSERT_TRUE(host.waitForFinished(15000));
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
    EXPECT_EQ(host.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(" 0 failures, 0 retries;")) << out.toStdString();
    EXPECT_FALSE(out.contains("stale")) << out.toStdString();
}

TEST_F(EndToEnd, ReopenTakesALostLineUpAgainWithoutSpinning)
{
    const QString vars = file("vars.json", FourWords);
    const QString link = dir.filePath("plc");
    const QString first = file("first.json", fourValues(1));
    const QString second = file("second.json", fourValues(7));
    Sim sim;
    ASSERT_TRUE(sim.start({"--no-life", "--init", first, "--link", link}));
    LiveHost host({"--vars", vars, "--port", link, "--reopen", "--interval", "100", "--stats-every", "0.2"});
    ASSERT_TRUE(host.waitFor("\"event\":\"value\"", 10000));
    sim.stop();
    ASSERT_TRUE(host.waitFor("\"event\":\"line_lost\"", 5000));

    // Down, it waits instead of polling a dead port.
    const double cpuBefore = host.cpuSeconds();
    QThread::msleep(1500);
    EXPECT_LT(host.cpuSeconds() - cpuBefore, 0.5);

    Sim again;
    ASSERT_TRUE(again.start({"--no-life", "--init", second, "--link", link}));
    ASSERT_TRUE(host.waitFor("\"event\":\"line_back\"", 20000));
    ASSERT_TRUE(host.waitFor("\"value\":28", 10000)); // w4 of the second device
    host.process.terminate();
    const HostRun run = host.finish(10000);
    EXPECT_EQ(run.summary().value("line_losses").toInt(), 1);
    EXPECT_EQ(run.summary().value("reason").toString(), QString("stopped by signal"));

    // Meanwhile the refreshes went on, and the ages they showed grew.
    const double lost = run.all("line_lost").value(0).value("t_ms").toDouble();
    const double back = run.all("line_back").value(0).value("t_ms").toDouble();
    QJsonObject lastDown;
    for (const QJsonObject &s : run.all("stats"))
        if (s.value("t_ms").toDouble() > lost && s.value("t_ms").toDouble() < back)
            lastDown = s;
    ASSERT_FALSE(lastDown.isEmpty()) << "no refresh while the port was away";
    const double downMs = lastDown.value("t_ms").toDouble() - lost;
    EXPECT_GE(downMs, 1000);
    EXPECT_GE(lastDown.value("var_stats").toArray().at(0).toObject().value("worst_age_ms").toDouble(), downMs);
}

} // namespace

namespace {

class EveryValueShown : public EndToEnd, public ::testing::WithParamInterface<const char *>
{};

// A list of four words and of two 32-bit values, and bits from every status
// group: each value shown is the device's, every value of a list is read, and
// a bit whose group the variant's bit read does not fetch is never shown.
TEST_P(EveryValueShown, WasRead)
{
    const QString vars = file("vars.json", R"({"variables": [
      {"name": "words", "type": "int16", "address": "100", "count": 4},
      {"name": "longs", "type": "int32", "address": "200", "count": 4},
      {"name": "b36",   "type": "bit",   "address": "36"},
      {"name": "b2",    "type": "bit",   "address": "2"},
      {"name": "b24",   "type": "bit",   "address": "24"}
    ]})");
    const QString init = file("device.json", R"({"values": [
      {"station": 1, "type": "int16", "address": "100", "value": 11},
      {"station": 1, "type": "int16", "address": "101", "value": 22},
      {"station": 1, "type": "int16", "address": "102", "value": 33},
      {"station": 1, "type": "int16", "address": "103", "value": 44},
      {"station": 1, "type": "int32", "address": "200", "value": 100000},
      {"station": 1, "type": "int32", "address": "202", "value": -200000},
      {"station": 1, "type": "bit", "address": 36, "value": 1},
      {"station": 1, "type": "bit", "address": 2, "value": 1},
      {"station": 1, "type": "bit", "address": 24, "value": 1}
    ]})");
    const bool variantA = QString(GetParam()) == "A";
    const HostRun run = poll({"--vars", vars, "--variant", GetParam(), "--duration", "2"}, "--init " + init);
    ASSERT_EQ(run.exitCode, 0);

    for (const QJsonObject &v : run.all("value")) {
        const QString var = v.value("var").toString();
        const QJsonValue value = v.value("value");
        SCOPED_TRACE(var.toStdString());
        if (var == "words") {
            const QJsonArray a = value.toArray();
            const int held[] = {11, 22, 33, 44};
            for (int i = 0; i < a.size(); ++i)
                EXPECT_TRUE(a[i].isNull() || a[i].toInt() == held[i]) << i;
        } else if (var == "longs") {
            const QJsonArray a = value.toArray();
            EXPECT_TRUE(a[0].isNull() || a[0].toInt() == 100000);
            EXPECT_TRUE(a[1].isNull() || a[1].toInt() == -200000);
        } else {
            EXPECT_EQ(value.toInt(), 1);
        }
    }
    EXPECT_EQ(run.lastValue("words").toArray(), QJsonArray({11, 22, 33, 44}));
    EXPECT_EQ(run.lastValue("longs").toArray(), QJsonArray({100000, -200000}));
    EXPECT_EQ(run.lastValue("b36").toInt(), 1);
    if (variantA) {
        EXPECT_EQ(run.lastValue("b2").toInt(), 1);
        EXPECT_EQ(run.lastValue("b24").toInt(), 1);
    } else {
        EXPECT_TRUE(run.result("value", "b2").isEmpty());
        EXPECT_TRUE(run.result("value", "b24").isEmpty());
    }
}

// Variant B's bit read carries bit 36's group but not bit 2's: a one-shot
// read of bit 2 brings no value and is no success.
TEST_F(EndToEnd, AOneShotReadThatBringsNoValueFails)
{
    const QString vars = file("vars.json", R"({"variables": [
      {"name": "b36", "type": "bit", "address": "36"},
      {"name": "b2",  "type": "bit", "address": "2"}
    ]})");
    const QString init = file("device.json", R"({"values": [
      {"station": 1, "type": "bit", "address": 36, "value": 1},
      {"station": 1, "type": "bit", "address": 2, "value": 1}
    ]})");
    const HostRun run =
        poll({"--vars", vars, "--variant", "B", "--duration", "1", "--once", "b36", "--once", "b2"}, "--init " + init);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_TRUE(run.result("once_result", "b36").value("ok").toBool());
    EXPECT_EQ(run.result("once_result", "b36").value("value").toInt(), 1);
    EXPECT_FALSE(run.result("once_result", "b2").value("ok").toBool(true));
    EXPECT_EQ(run.result("once_result", "b2").value("reason").toString(), QString("the read brought no value of it"));
    EXPECT_EQ(run.summary().value("once_ok").toInt(), 1);
    EXPECT_EQ(run.summary().value("once_failed").toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, EveryValueShown, ::testing::Values("A", "B"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("Variant") + info.param;
                         });

} // namespace
