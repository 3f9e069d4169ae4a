// Bad input gets a clear error and its exit code before any polling, and
// SIGHUP ends a run like SIGTERM does.
#include "HostRun.h"

#include <QElapsedTimer>

#include <csignal>

namespace {

struct Bad
{
    const char *name;
    QStringList args; // after the variables file
    const char *vars; // nullptr: /dev/zero
    int exitCode;
    const char *message;
};

const char *const Good = R"({"variables": [{"name": "sp", "type": "float", "address": "300"}]})";

class BadInput : public EndToEnd, public ::testing::WithParamInterface<Bad>
{};

TEST_P(BadInput, IsRefusedWithItsReason)
{
    const QString vars = GetParam().vars ? file("vars.json", GetParam().vars) : QString("/dev/zero");
    QProcess host;
    QElapsedTimer clock;
    clock.start();
    host.start(CORVALIN_POLL_PATH, QStringList{vars, "--duration", "5"} + GetParam().args);
    ASSERT_TRUE(host.waitForFinished(10000));
    EXPECT_LT(clock.elapsed(), 4000); // refused, not run
    EXPECT_EQ(host.exitCode(), GetParam().exitCode);
    const QString errors = QString::fromLocal8Bit(host.readAllStandardError());
    EXPECT_TRUE(errors.contains(GetParam().message)) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(Bad{"NotARegularFile", {}, nullptr, 3, "is not a regular file"},
                      Bad{"EmptyPort", {"--port", ""}, Good, 2, "--port needs a port name"},
                      Bad{"WordAddressAboveFFFF",
                          {},
                          R"({"variables": [{"name": "far", "type": "int16", "address": "12345"}]})",
                          3,
                          "entry 1 (\"far\"): address 12345 is above FFFF"},
                      Bad{"FloatTheDeviceCannotHold", {"--write", "sp=1.05"}, Good, 2, "the device would hold 1.5"},
                      Bad{"ParityOnAPseudoTerminal", {"--parity", "even"}, Good, 4, "--parity none"},
                      Bad{"DriverNotThere",
                          {"--driver", "/nonexistent/libCorvalin.so"},
                          Good,
                          6,
                          "cannot load the driver /nonexistent/libCorvalin.so: no such file\n"}),
    [](const ::testing::TestParamInfo<Bad> &info) { return std::string(info.param.name); });

TEST_F(EndToEnd, AFloatWriteGoesThroughWithForce)
{
    const HostRun run =
        poll({"--vars", file("vars.json", Good), "--write", "sp=1.05", "--force", "--duration", "1"}, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.result("write_result", "sp").value("ok").toBool());
    EXPECT_EQ(run.word(1, "D", "0301"), 1);
    EXPECT_EQ(run.word(1, "D", "0300"), 5); // held as 1.5, as the refusal said
}

TEST_F(EndToEnd, HangUpEndsTheRunLikeTerminate)
{
    const QString state = dir.filePath("state.json");
    QProcess host;
    host.start(
        CORVALIN_POLL_PATH,
        {file("vars.json", Good), "--json", "--write", "sp=2.5", "--sim-args", "--no-life --state-out " + state});
    ASSERT_TRUE(host.waitForStarted(5000));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains("\"write_result\"") && clock.elapsed() < 10000 && host.state() == QProcess::Running) {
        host.waitForReadyRead(100);
        out += host.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("\"write_result\"")) << out.constData();
    ::kill(pid_t(host.processId()), SIGHUP);
    ASSERT_TRUE(host.waitForFinished(10000));
    HostRun run;
    run.parse(out + host.readAllStandardOutput());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_EQ(run.summary().value("reason").toString(), QString("stopped by signal"));
    // The simulator was stopped in order: it wrote its state on the way out.
    QFile saved(state);
    EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("\"0301\": 2"));
}

} // namespace
