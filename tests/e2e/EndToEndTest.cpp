// The reference host polls the simulator over a pseudo-terminal: values of
// every type read and written in both variants, a one-shot read, and faults
// on the line giving the repeats and codes a host must see.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "HostRun.h"

namespace {

const char *const Variables = R"({"variables": [
  {"name": "level",   "type": "int16",  "address": "100"},
  {"name": "total",   "type": "int32",  "address": "120"},
  {"name": "recipe",  "type": "int16w", "address": "10"},
  {"name": "batch",   "type": "int32w", "address": "20"},
  {"name": "setting", "type": "float",  "address": "300"},
  {"name": "run",     "type": "bit",    "address": "25"},
  {"name": "alarm",   "type": "bit",    "address": "12"},
  {"name": "ready",   "type": "bit",    "address": "36"}
]})";

const char *const Device = R"({"values": [
  {"station": 1, "type": "int16", "address": "100", "value": -7},
  {"station": 1, "type": "int32", "address": "120", "value": 123456},
  {"station": 1, "type": "int16w","address": "10",  "value": 4660},
  {"station": 1, "type": "int32w","address": "20",  "value": -2},
  {"station": 1, "type": "float", "address": "300", "value": 12.5},
  {"station": 1, "type": "bit",   "address": 25,    "value": 0},
  {"station": 1, "type": "bit",   "address": 12,    "value": 0},
  {"station": 1, "type": "bit",   "address": 36,    "value": 1}
]})";

class EveryType : public EndToEnd, public ::testing::WithParamInterface<const char *>
{};

TEST_P(EveryType, ReadWrittenAndReadBack)
{
    const QString vars = file("vars.json", Variables);
    const QString init = file("device.json", Device);
    const QStringList writes = {"level=321",    "total=-100000", "recipe=99", "batch=70000",
                                "setting=42.5", "run=1",         "alarm=1"};
    QStringList args = {"--vars",     vars, "--variant", GetParam(), "--duration", "3",
                        "--write-at", "1",  "--once",    "ready",    "--once-at",  "0.5"};
    for (const QString &w : writes)
        args << "--write" << w;
    const HostRun run = poll(args, "--init " + init);

    ASSERT_EQ(run.exitCode, 0);
    // What the device held at the start was read first...
    EXPECT_EQ(run.result("value", "level").value("value").toInt(), -7);
    EXPECT_EQ(run.result("value", "total").value("value").toInt(), 123456);
    EXPECT_EQ(run.result("value", "recipe").value("value").toInt(), 4660);
    EXPECT_EQ(run.result("value", "batch").value("value").toInt(), -2);
    EXPECT_DOUBLE_EQ(run.result("value", "setting").value("value").toDouble(), 12.5);
    EXPECT_EQ(run.result("value", "run").value("value").toInt(), 0);
    // ...then every write was acknowledged, held by the device and read back.
    for (const QString &w : writes) {
        const QString name = w.section('=', 0, 0);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(run.result("write_result", name).value("ok").toBool());
    }
    EXPECT_EQ(run.lastValue("level").toInt(), 321);
    EXPECT_EQ(run.lastValue("total").toInt(), -100000);
    EXPECT_EQ(run.lastValue("recipe").toInt(), 99);
    EXPECT_EQ(run.lastValue("batch").toInt(), 70000);
    EXPECT_DOUBLE_EQ(run.lastValue("setting").toDouble(), 42.5);
    EXPECT_EQ(run.lastValue("run").toInt(), 1);
    // Bit 12 lives in a status word that only variant A's bit read fetches:
    // variant B never reads it, so it is never shown as read there.
    if (QString(GetParam()) == "A")
        EXPECT_EQ(run.lastValue("alarm").toInt(), 1);
    else
        EXPECT_TRUE(run.result("value", "alarm").isEmpty()) << "alarm shown without a read";
    EXPECT_EQ(run.word(1, "D", "709A") & 0x10, 0); // written: the device keeps bit 12 inverted
    EXPECT_EQ(run.word(1, "D", "0100"), 321);
    EXPECT_EQ(run.word(1, "W", "0010"), 99);
    EXPECT_EQ(run.word(1, "D", "0300"), 5);  // 42.5: digits after the point
    EXPECT_EQ(run.word(1, "D", "0301"), 42); // and the integer part

    const QJsonObject once = run.result("once_result", "ready");
    EXPECT_TRUE(once.value("ok").toBool());
    EXPECT_EQ(once.value("value").toInt(), 1);
    ASSERT_EQ(run.all("finish_notify").size(), 1);
    EXPECT_EQ(run.all("finish_notify").first().value("status").toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, EveryType, ::testing::Values("A", "B"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("Variant") + info.param;
                         });

struct Fault
{
    const char *name;
    const char *simArgs;
    int finalCode;
};

class LineFault : public EndToEnd, public ::testing::WithParamInterface<Fault>
{};

// A line that always fails the same way: the first request is sent three
// times (two repeats), then given up with the code of the fault.
TEST_P(LineFault, IsRepeatedThenGivenUpWithItsCode)
{
    const QString vars = file("vars.json", R"({"variables": [{"name": "level", "type": "int16", "address": "100"}]})");
    const HostRun run = poll({"--vars", vars, "--retries", "2", "--timeout", "50", "--duration", "1"},
                             QString("--seed 5 ") + GetParam().simArgs);

    EXPECT_EQ(run.exitCode, 5); // the link failed
    const QList<QJsonObject> exchanges = run.all("exchange");
    ASSERT_GE(exchanges.size(), 3);
    EXPECT_EQ(exchanges[0].value("code").toInt(), 0);
    EXPECT_EQ(exchanges[0].value("retry_count").toInt(), 1);
    EXPECT_EQ(exchanges[1].value("code").toInt(), 0);
    EXPECT_EQ(exchanges[2].value("code").toInt(), GetParam().finalCode);
    EXPECT_EQ(exchanges[2].value("outcome").toString(), QString("failed"));
    EXPECT_EQ(exchanges[2].value("retry_count").toInt(), 0);
    ASSERT_FALSE(run.all("change_notify").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Faults, LineFault,
                         ::testing::Values(Fault{"corrupt", "--corrupt 1", 11}, Fault{"drop", "--drop 1", 41}),
                         [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

TEST_F(EndToEnd, SporadicFaultsAreRepeatedAndTheLinkSurvives)
{
    const QString vars = file("vars.json", Variables);
    const QString init = file("device.json", Device);
    const HostRun run = poll({"--vars", vars, "--retries", "3", "--timeout", "50", "--duration", "2", "--write",
                              "level=5", "--write-at", "0.5"},
                             "--init " + init + " --seed 11 --drop 0.1 --corrupt 0.1 --truncate 0.1");
    ASSERT_EQ(run.exitCode, 0);
    const QJsonObject summary = run.all("summary").last();
    EXPECT_GT(summary.value("retries").toInt(), 0);
    EXPECT_EQ(summary.value("writes_ok").toInt(), 1);
    EXPECT_EQ(run.lastValue("level").toInt(), 5);
    EXPECT_EQ(run.word(1, "D", "0100"), 5);
}

} // namespace
