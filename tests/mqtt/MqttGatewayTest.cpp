// corvalin-poll as a gateway to a real broker: values arrive and match the
// device, writes over the broker reach it (once), refusals say why, the will
// announces a killed gateway, a clean stop leaves offline as the last status,
// a broker restart loses nothing, a wrong password
// is exit code 8, and TLS with client certificates works.
#include "BrokerFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

const char *const Prefix = "plant/line1";

const char *const Variables = R"({"variables": [
  {"name": "level",   "type": "int16", "address": "100", "unit": "bar", "scale": 0.1},
  {"name": "total",   "type": "int32", "address": "120"},
  {"name": "setting", "type": "float", "address": "300"},
  {"name": "run",     "type": "bit",   "address": "25"},
  {"name": "ready",   "type": "bit",   "address": "36"}
]})";

const char *const Device = R"({"values": [
  {"station": 1, "type": "int16", "address": "100", "value": -7},
  {"station": 1, "type": "int32", "address": "120", "value": 123456},
  {"station": 1, "type": "float", "address": "300", "value": 12.5},
  {"station": 1, "type": "bit",   "address": 25,    "value": 0},
  {"station": 1, "type": "bit",   "address": 36,    "value": 1}
]})";

QString topic(const char *name)
{
    return QString("%1/%2").arg(Prefix, name);
}

class MqttGateway : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        if (gateway.state() != QProcess::NotRunning) {
            gateway.kill();
            gateway.waitForFinished(5000);
        }
        readOutput();
        broker.stop();
        if (HasFailure())
            std::fprintf(stderr, "broker log:\n%s\ngateway stderr:\n%s\ngateway output (end):\n%s\n",
                         broker.log().constData(), gatewayErr.constData(), gatewayOut.right(3000).constData());
    }

    QString file(const QString &name, const QByteArray &content, bool secret = false)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        if (secret)
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // A broker where the gateway "gw" may publish under the prefix and the
    // operator "op" may only read it and send writes.
    void startAuthBroker(const QString &gatewayAcl = QString())
    {
        const QString passwd = dir.filePath("passwd");
        ASSERT_EQ(QProcess::execute(CORVALIN_MOSQUITTO_PASSWD_PATH, {"-c", "-b", passwd, "gw", "gw-secret"}), 0);
        ASSERT_EQ(QProcess::execute(CORVALIN_MOSQUITTO_PASSWD_PATH, {"-b", passwd, "op", "op-secret"}), 0);
        const QString acl = file("acl",
                                 QString("user gw\ntopic readwrite %1/#\n%2\n\nuser op\ntopic read %1/#\n"
                                         "topic write %1/+/set\n")
                                     .arg(Prefix, gatewayAcl)
                                     .toUtf8());
        ASSERT_TRUE(broker.start(dir.path(), freePort(),
                                 QString("allow_anonymous false\npassword_file %1\nacl_file %2").arg(passwd, acl)));
    }

    void startGateway(const QStringList &args, const QString &simArgs,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                      const QByteArray &variables = Variables)
    {
        const QString vars = file("vars.json", variables);
        const QString init = file("device.json", Device);
        gateway.setProcessEnvironment(env);
        // To files: the test does not read pipes while it waits, and a full pipe would stall the gateway.
        gateway.setStandardOutputFile(dir.filePath("gateway.out"));
        gateway.setStandardErrorFile(dir.filePath("gateway.err"));
        gateway.start(CORVALIN_POLL_PATH,
                      QStringList() << vars << "--json"
                                    << "--mqtt-prefix" << Prefix << "--sim-args"
                                    << "--init " + init + " --state-out " + dir.filePath("state.json") + " " + simArgs
                                    << args);
        ASSERT_TRUE(gateway.waitForStarted(5000));
    }

    QString url() const { return QString("mqtt://127.0.0.1:%1").arg(broker.port()); }

    // Waits for the gateway's end; its JSON events.
    QList<QJsonObject> finish(int *exitCode, int timeoutMs = 30000)
    {
        EXPECT_TRUE(gateway.waitForFinished(timeoutMs)) << "the gateway did not stop";
        *exitCode = gateway.exitCode();
        readOutput();
        QList<QJsonObject> events;
        for (const QByteArray &line : gatewayOut.split('\n'))
            if (!line.trimmed().isEmpty())
                events << QJsonDocument::fromJson(line).object();
        return events;
    }

    void readOutput()
    {
        QFile out(dir.filePath("gateway.out"));
        if (out.open(QIODevice::ReadOnly))
            gatewayOut = out.readAll();
        QFile err(dir.filePath("gateway.err"));
        if (err.open(QIODevice::ReadOnly))
            gatewayErr = err.readAll();
    }

    static int count(const QList<QJsonObject> &events, const char *name)
    {
        int n = 0;
        for (const QJsonObject &e : events)
            n += e.value("event").toString() == name;
        return n;
    }

    QJsonObject deviceState()
    {
        QFile f(dir.filePath("state.json"));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    QTemporaryDir dir;
    TestBroker broker;
    QProcess gateway;
    QByteArray gatewayErr;
    QByteArray gatewayOut;
};

bool isState(const Received &r, const char *state)
{
    return r.json().value("state").toString() == state;
}

TEST_F(MqttGateway, ValuesArriveAndMatchTheDevice)
{
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {QString(Prefix) + "/#"}));
    startGateway({"--mqtt", url(), "--duration", "2.5", "--mqtt-every", "1"}, "--no-life");
    int exitCode = -1;
    finish(&exitCode);
    ASSERT_EQ(exitCode, 0);

    struct Expect
    {
        const char *name;
        double value;
        double raw;
        const char *unit;
    };
    const Expect expected[] = {
        {"level", -0.7, -7, "bar"}, {"total", 123456, 123456, nullptr}, {"setting", 12.5, 12.5, nullptr},
        {"run", 0, 0, nullptr},     {"ready", 1, 1, nullptr},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.name);
        const QList<Received> got = sub.all(topic(e.name));
        // The first read, then the heartbeats: the value did not change.
        ASSERT_GE(got.size(), 2);
        const QJsonObject o = got.first().json();
        EXPECT_DOUBLE_EQ(o.value("value").toDouble(), e.value);
        EXPECT_DOUBLE_EQ(o.value("raw").toDouble(), e.raw);
        EXPECT_EQ(o.value("unit").toString(), e.unit ? QString(e.unit) : QString());
        EXPECT_EQ(o.value("quality").toString(), "good");
        EXPECT_EQ(o.value("code").toInt(), 1);
        EXPECT_TRUE(o.value("time").toString().endsWith('Z'));
    }
    // Online with the link's figures (at a heartbeat), then offline when the run ended.
    const QList<Received> status = sub.all(topic("status"));
    ASSERT_GE(status.size(), 2);
    bool figures = false;
    for (const Received &r : status)
        figures = figures || (isState(r, "online") && r.json().value("link").toObject().value("successes").toInt() > 0);
    EXPECT_TRUE(figures);
    EXPECT_TRUE(isState(status.last(), "offline"));
    EXPECT_EQ(status.last().json().value("reason").toString(), "run ended");
}

TEST_F(MqttGateway, TheStatusSaysWhenItsFiguresWereCounted)
{
    // The figures are counted at each refresh (--interval) and published at
    // each heartbeat: with a long interval they stood still for seconds in
    // statuses that each looked current.
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {topic("status")}));
    startGateway({"--mqtt", url(), "--interval", "2000", "--mqtt-every", "0.2", "--duration", "3"}, "--no-life");
    int exitCode = -1;
    finish(&exitCode);
    ASSERT_EQ(exitCode, 0);
    const auto time = [](const QJsonValue &v) {
        return QDateTime::fromString(v.toString(), "yyyy-MM-ddTHH:mm:ss.zzzZ");
    };
    qint64 oldest = -1;
    int online = 0;
    for (const Received &r : sub.all(topic("status"))) {
        if (!isState(r, "online"))
            continue;
        ++online;
        const QDateTime counted = time(r.json().value("link").toObject().value("time"));
        ASSERT_TRUE(counted.isValid()) << r.payload.constData();
        const qint64 age = counted.msecsTo(time(r.json().value("time")));
        EXPECT_GE(age, 0) << r.payload.constData();
        EXPECT_LT(age, 2500) << r.payload.constData();
        oldest = qMax(oldest, age);
    }
    EXPECT_GE(online, 5);
    EXPECT_GT(oldest, 1000) << "no status came long after its figures: the test shows nothing";
}

TEST_F(MqttGateway, TheStatusFiguresAreCountedWhenTheRefreshIsRare)
{
    // The example systemd unit refreshes once an hour, so that its plain
    // lines keep the journal small: every status of that hour said no
    // exchange and not ok, counted at the start.
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {topic("status")}));
    startGateway({"--mqtt", url(), "--interval", "3600000", "--mqtt-every", "0.5", "--duration", "7"}, "--no-life");
    int exitCode = -1;
    finish(&exitCode);
    ASSERT_EQ(exitCode, 0);
    const auto time = [](const QJsonValue &v) {
        return QDateTime::fromString(v.toString(), "yyyy-MM-ddTHH:mm:ss.zzzZ");
    };
    int online = 0;
    qint64 exchanges = 0;
    for (const Received &r : sub.all(topic("status"))) {
        if (!isState(r, "online"))
            continue;
        ++online;
        const QJsonObject link = r.json().value("link").toObject();
        EXPECT_LT(time(link.value("time")).msecsTo(time(r.json().value("time"))), 5500) << r.payload.constData();
        if (link.value("ok").toBool())
            exchanges = qMax(exchanges, static_cast<qint64>(link.value("exchanges").toDouble()));
    }
    EXPECT_GE(online, 10);
    EXPECT_GT(exchanges, 0) << "no status counted an exchange";
}

TEST_F(MqttGateway, OnAFaultyLineEveryStateIsTheLastReadsOutcome)
{
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {QString(Prefix) + "/#"}));
    startGateway({"--mqtt", url(), "--mqtt-every", "0.5", "--duration", "4", "--retries", "0", "--timeout", "40"},
                 "--no-life --seed 5 --drop 0.2");
    int exitCode = -1;
    const QList<QJsonObject> events = finish(&exitCode);
    ASSERT_NE(exitCode, -1);

    // The last exchange that ended for each variable (repeats end nothing).
    QHash<QString, QString> lastOutcome;
    int bitFailures = 0;
    for (const QJsonObject &e : events) {
        if (e.value("event").toString() != "exchange" || e.value("outcome").toString() == "retrying")
            continue;
        for (const QJsonValue &v : e.value("vars").toArray()) {
            lastOutcome[v.toString()] = e.value("outcome").toString();
            bitFailures += e.value("type").toInt() == 0 && e.value("outcome").toString() == "failed";
        }
    }
    EXPECT_GT(bitFailures, 0) << "no status-bit read failed: the seed no longer tests a recovery";
    for (const char *name : {"level", "total", "setting", "run", "ready"}) {
        SCOPED_TRACE(name);
        const QList<Received> got = sub.all(topic(name));
        ASSERT_FALSE(got.isEmpty());
        const QJsonObject last = got.last().json();
        const QString outcome = lastOutcome.value(name);
        EXPECT_EQ(last.value("quality").toString(), outcome == "failed" ? "stale" : "good") << outcome.toStdString();
        // Read all the time: the heartbeats carry the time of the latest read.
        const QDateTime first =
            QDateTime::fromString(got.first().json().value("time").toString(), "yyyy-MM-ddTHH:mm:ss.zzzZ");
        const QDateTime latest = QDateTime::fromString(last.value("time").toString(), "yyyy-MM-ddTHH:mm:ss.zzzZ");
        EXPECT_GT(first.msecsTo(latest), 2000)
            << got.first().payload.constData() << " " << got.last().payload.constData();
    }
}

TEST_F(MqttGateway, WritesReachTheDeviceOnceAndRefusalsSayWhy)
{
    startAuthBroker();
    TestClient op;
    ASSERT_TRUE(op.connect(broker.port(), {QString(Prefix) + "/#"}, "op", "op-secret"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVALIN_MQTT_PASSWORD", "gw-secret");
    startGateway({"--mqtt", url(), "--mqtt-user", "gw", "--mqtt-writes", "--duration", "10"}, "--no-life", env);
    ASSERT_TRUE(op.waitFor(
        topic("level"), [](const Received &) { return true; }, 10000));

    // An engineering value: 32.1 bar is 321 in the register.
    ASSERT_TRUE(op.publish(topic("level") + "/set", R"({"value": 32.1})", "req-1"));
    Received result;
    ASSERT_TRUE(op.waitFor(
        topic("level") + "/set/result", [](const Received &r) { return r.correlation == "req-1"; }, 10000, &result));
    EXPECT_EQ(result.json().value("result").toString(), "acknowledged") << result.payload.constData();
    EXPECT_TRUE(op.waitFor(
        topic("level"), [](const Received &r) { return r.json().value("raw").toInt() == 321; }, 5000))
        << "the write did not read back";

    // Delivered again (QoS 1 may): its result again, not a second write.
    ASSERT_TRUE(op.publish(topic("level") + "/set", "32.1", "req-1"));
    ASSERT_TRUE(op.waitFor(
        topic("level") + "/set/result",
        [](const Received &r) { return r.correlation == "req-1" && r.json().value("duplicate").toBool(); }, 5000));

    // Refused before the driver: a read-only bit, and a value that does not fit.
    struct Refusal
    {
        const char *var;
        const char *payload;
        const char *corr;
        const char *why;
    };
    const Refusal refusals[] = {
        {"ready", "1", "req-2", "cannot be written"},
        {"total", "{\"value\": 5000000000}", "req-3", "does not fit"},
        {"level", "7", "", "correlation"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.corr);
        ASSERT_TRUE(op.publish(topic(r.var) + "/set", r.payload, r.corr));
        Received got;
        ASSERT_TRUE(op.waitFor(
            topic(r.var) + "/set/result",
            [&](const Received &m) {
                return m.correlation == r.corr && m.json().value("result").toString() == "refused";
            },
            5000, &got));
        EXPECT_TRUE(got.json().value("reason").toString().contains(r.why)) << got.payload.constData();
    }

    int exitCode = -1;
    const QList<QJsonObject> events = finish(&exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(count(events, "write_queued"), 1);
    bool held = false;
    for (const QJsonValue &s : deviceState().value("stations").toArray())
        held = held || s.toObject().value("D").toObject().value("0100").toInt() == 321;
    EXPECT_TRUE(held) << "the device does not hold the written value";
}

TEST_F(MqttGateway, AResultNoTopicCanCarryHoldsNoOtherBack)
{
    // A request on a topic of 65,535 bytes for a name the file does not
    // have: no topic can carry its result. Kept to be tried again, it held
    // back the result of every later write for the rest of the run.
    startAuthBroker();
    TestClient op;
    ASSERT_TRUE(op.connect(broker.port(), {topic("level"), QString(Prefix) + "/+/set/result"}, "op", "op-secret"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVALIN_MQTT_PASSWORD", "gw-secret");
    startGateway({"--mqtt", url(), "--mqtt-user", "gw", "--mqtt-writes", "--duration", "4"}, "--no-life", env);
    ASSERT_TRUE(op.waitFor(
        topic("level"), [](const Received &) { return true; }, 10000));
    const int nameBytes = 65535 - int(std::strlen(Prefix)) - int(std::strlen("//set"));
    ASSERT_TRUE(op.publish(QString("%1/%2/set").arg(Prefix, QString(nameBytes, 'a')), "1", "req-long"));
    ASSERT_TRUE(op.publish(topic("level") + "/set", "2.5", "req-after"));
    Received result;
    EXPECT_TRUE(op.waitFor(
        topic("level") + "/set/result", [](const Received &r) { return r.correlation == "req-after"; }, 3000, &result));
    EXPECT_EQ(result.json().value("result").toString(), "acknowledged") << result.payload.constData();
    int exitCode = -1;
    const QList<QJsonObject> events = finish(&exitCode);
    bool told = false;
    for (const QJsonObject &e : events)
        told = told || e.value("message").toString().startsWith("cannot publish the write result");
    EXPECT_TRUE(told) << "the request without an answer went unsaid";
}

TEST_F(MqttGateway, WillAnnouncesAKilledGateway)
{
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {topic("status")}));
    startGateway({"--mqtt", url()}, "--no-life");
    ASSERT_TRUE(sub.waitFor(
        topic("status"), [](const Received &r) { return isState(r, "online"); }, 10000));
    ::kill(static_cast<pid_t>(gateway.processId()), SIGKILL);
    Received will;
    ASSERT_TRUE(sub.waitFor(
        topic("status"), [](const Received &r) { return isState(r, "offline"); }, 10000, &will));
    EXPECT_FALSE(will.json().contains("reason")) << "the will, not a clean stop";
}

TEST_F(MqttGateway, OfflineIsTheLastStatusWhenHeartbeatsOutrunTheStop)
{
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {topic("status")}));
    // Heartbeats due faster than 4,000 variables can be published: the stop
    // must start no more of them, or an online status (or a connection cut
    // off in the middle of the flood) comes after the offline one.
    QByteArray many = "{\"variables\": [";
    for (int i = 0; i < 4000; ++i)
        many += QString("%1{\"name\": \"v%2\", \"type\": \"int16\", \"address\": \"%3\"}")
                    .arg(i ? "," : "")
                    .arg(i)
                    .arg(0x1000 + i, 0, 16)
                    .toUtf8();
    many += "]}";
    startGateway({"--mqtt", url(), "--mqtt-every", "0.01", "--duration", "2"}, "--no-life",
                 QProcessEnvironment::systemEnvironment(), many);
    int exitCode = -1;
    finish(&exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(sub.waitFor(
        topic("status"), [](const Received &r) { return isState(r, "offline"); }, 10000));
    QThread::msleep(500); // anything the gateway sent after it has arrived
    const Received last = sub.all(topic("status")).last();
    EXPECT_TRUE(isState(last, "offline")) << last.payload.constData();
    EXPECT_EQ(last.json().value("reason").toString(), "run ended");
}

TEST_F(MqttGateway, BrokerRestartLosesNothing)
{
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {QString(Prefix) + "/#"}));
    // No heartbeat: what comes after the restart is the republication.
    startGateway({"--mqtt", url(), "--mqtt-every", "0", "--duration", "9"}, "--counter 1:0120");
    ASSERT_TRUE(sub.waitFor(
        topic("total"), [](const Received &) { return true; }, 10000));

    broker.stop();
    QThread::msleep(1500);
    sub.clear();
    ASSERT_TRUE(broker.restart());
    // The broker kept nothing (no persistence): every variable comes again.
    for (const char *name : {"status", "level", "total", "setting", "run", "ready"})
        EXPECT_TRUE(sub.waitFor(
            topic(name), [](const Received &) { return true; }, 10000))
            << name;
    // And the counter counted on while the broker was away.
    EXPECT_TRUE(sub.waitFor(
        topic("total"), [](const Received &r) { return r.json().value("raw").toInt() > 123458; }, 5000));

    int exitCode = -1;
    const QList<QJsonObject> events = finish(&exitCode);
    EXPECT_EQ(exitCode, 0);
    QStringList states;
    qint64 lostMs = -1, backMs = -1;
    int polledMeanwhile = 0;
    for (const QJsonObject &e : events) {
        const QString name = e.value("event").toString();
        if (name == "mqtt") {
            const QString state = e.value("state").toString();
            states << state;
            if (state == "disconnected" && lostMs < 0)
                lostMs = e.value("t_ms").toInt();
            if (state == "connected" && lostMs >= 0 && backMs < 0)
                backMs = e.value("t_ms").toInt();
        } else if (name == "exchange" && lostMs >= 0 && backMs < 0) {
            ++polledMeanwhile;
        }
    }
    EXPECT_TRUE(states.join(' ').contains(QRegExp("connected.*disconnected.*connected")))
        << states.join(' ').toStdString();
    EXPECT_GT(polledMeanwhile, 0) << "polling stopped while the broker was away";

    // A newcomer finds the latest state of everything retained.
    TestClient late;
    ASSERT_TRUE(late.connect(broker.port(), {QString(Prefix) + "/#"}));
    for (const char *name : {"level", "total", "setting", "run", "ready"})
        EXPECT_TRUE(late.waitFor(
            topic(name), [](const Received &r) { return r.retained; }, 5000))
            << name;
}

TEST_F(MqttGateway, ValuesNoReadHasFetchedAreNull)
{
    // One exchange a register on a slow line: until each of the four is
    // read, it is null (as --json shows it), not the 0 the cache starts with.
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {topic("arr")}));
    startGateway({"--mqtt", url(), "--duration", "1.5"}, "--no-life --pace-baud 2400",
                 QProcessEnvironment::systemEnvironment(),
                 R"({"variables": [{"name": "arr", "type": "int16", "address": "100", "count": 4}]})");
    int exitCode = -1;
    finish(&exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(sub.waitFor(
        topic("arr"), [](const Received &r) { return r.json().value("raw").toArray().last().isDouble(); }, 5000));
    const QList<Received> got = sub.all(topic("arr"));
    ASSERT_GE(got.size(), 2);
    EXPECT_EQ(got.first().json().value("raw").toArray(), QJsonArray({-7, QJsonValue(), QJsonValue(), QJsonValue()}))
        << got.first().payload.constData();
    EXPECT_EQ(got.first().json().value("value").toArray(), QJsonArray({-7, QJsonValue(), QJsonValue(), QJsonValue()}));
    EXPECT_EQ(got.last().json().value("raw").toArray(), QJsonArray({-7, 0, 0, 0})) << got.last().payload.constData();
}

TEST_F(MqttGateway, AValueReadInPiecesIsNotGoodWhileOneOfItsReadsFailed)
{
    // Four registers, one exchange each: the seed gives up the last read of
    // arr[0] and then reads arr[1] and arr[2] well. The state stays stale, with
    // the time of its oldest value, as good reads of the others come in.
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {QString(Prefix) + "/#"}));
    startGateway({"--mqtt", url(), "--mqtt-every", "0", "--count", "23", "--retries", "0", "--timeout", "100"},
                 "--no-life --seed 3 --drop 0.3", QProcessEnvironment::systemEnvironment(),
                 R"({"variables": [{"name": "arr", "type": "int16", "address": "100", "count": 4}]})");
    int exitCode = -1;
    const QList<QJsonObject> events = finish(&exitCode);
    ASSERT_NE(exitCode, -1);
    ASSERT_TRUE(sub.waitFor(
        topic("status"), [](const Received &r) { return isState(r, "offline"); }, 10000));

    QHash<QString, QString> lastOutcome; // of each value, by the exchanges' names
    QHash<QString, QDateTime> lastGood;
    QString lastRead;
    for (const QJsonObject &e : events) {
        if (e.value("event").toString() != "exchange" || e.value("outcome").toString() == "retry")
            continue;
        lastRead = e.value("var").toString();
        lastOutcome[lastRead] = e.value("outcome").toString();
        if (lastOutcome[lastRead] == "done")
            lastGood[lastRead] = QDateTime::fromString(e.value("ts").toString(), "yyyy-MM-ddTHH:mm:ss.zzzZ");
    }
    ASSERT_EQ(lastOutcome.size(), 4);
    ASSERT_EQ(lastOutcome.value(lastRead), "done");
    ASSERT_EQ(lastOutcome.values().count("failed"), 1) << "the seed no longer ends as the test needs";
    const QString failed = lastOutcome.key("failed");
    const QList<Received> got = sub.all(topic("arr"));
    ASSERT_FALSE(got.isEmpty());
    const QJsonObject last = got.last().json();
    EXPECT_EQ(last.value("quality").toString(), "stale") << got.last().payload.constData();
    EXPECT_EQ(last.value("code").toInt(), 41) << got.last().payload.constData();
    // The oldest good value is the failed one's, read a pass or more before.
    const QDateTime time = QDateTime::fromString(last.value("time").toString(), "yyyy-MM-ddTHH:mm:ss.zzzZ");
    EXPECT_LE(std::llabs(time.msecsTo(lastGood.value(failed))), 5) << got.last().payload.constData();
}

TEST_F(MqttGateway, ValuesAreStaleWhileThePortIsAway)
{
    // With --reopen the run goes on without the port: the values published
    // (and republished at every heartbeat) said "good" all the while.
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {topic("level")}));
    const QString link = dir.filePath("plc");
    const QStringList simArgs = {"--link", link, "--no-life", "--init", file("device.json", Device)};
    QProcess sim;
    sim.start(CORVALIN_SIM_PATH, simArgs);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(link); }, 5000));
    gateway.setStandardOutputFile(dir.filePath("gateway.out"));
    gateway.setStandardErrorFile(dir.filePath("gateway.err"));
    gateway.start(CORVALIN_POLL_PATH,
                  {file("vars.json", Variables), "--json", "--port", link, "--reopen", "--mqtt", url(), "--mqtt-prefix",
                   Prefix, "--duration", "6"});
    const auto quality = [](const char *q) {
        return [q](const Received &r) { return r.json().value("quality").toString() == q; };
    };
    ASSERT_TRUE(sub.waitFor(topic("level"), quality("good"), 10000));

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    Received stale;
    ASSERT_TRUE(sub.waitFor(topic("level"), quality("stale"), 5000, &stale));
    EXPECT_TRUE(stale.json().value("code_text").toString().startsWith("serial port lost")) << stale.payload.constData();
    EXPECT_DOUBLE_EQ(stale.json().value("raw").toDouble(), -7);

    // The port back: good again at the first read.
    sub.clear();
    sim.start(CORVALIN_SIM_PATH, simArgs);
    EXPECT_TRUE(sub.waitFor(topic("level"), quality("good"), 8000));
    int exitCode = -1;
    finish(&exitCode);
    sim.terminate();
    sim.waitForFinished(5000);
}

TEST_F(MqttGateway, ABrokerThatNeverAnswersIsToldSo)
{
    // A listener that takes the connection and says nothing (a hung broker,
    // or one behind a firewall that drops the attempt): nothing was said
    // when polling began without it, and when the library gave up after the
    // keep-alive it said "Unknown error.".
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    const QString address = QString("127.0.0.1:%1").arg(ntohs(a.sin_port));
    struct Case
    {
        const char *keepAlive;
        const char *duration;
        QString told;
    };
    const Case cases[] = {
        {"10", "1", "no answer from the broker at " + address + " within 5 s; polling meanwhile, and trying on"},
        {"5", "3", "(no answer from the broker within the keep-alive of 5 s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keepAlive);
        startGateway({"--mqtt", "mqtt://" + address, "--mqtt-keepalive", c.keepAlive, "--duration", c.duration},
                     "--no-life");
        int exitCode = -1;
        const QList<QJsonObject> events = finish(&exitCode);
        EXPECT_EQ(exitCode, 0);
        QStringList told;
        for (const QJsonObject &e : events)
            if (e.value("event").toString() == "mqtt")
                told << e.value("message").toString();
        EXPECT_TRUE(told.join('\n').contains(c.told)) << told.join('\n').toStdString();
    }
    ::close(fd);
}

TEST_F(MqttGateway, ABrokerThatThrowsTheGatewayOutIsTriedWithBackoff)
{
    // It takes the login, then closes the connection: each CONNACK started
    // the backoff again, and the gateway reconnected some hundred times a second.
    ScriptedBroker scripted;
    scripted.closeAfterConnack = true;
    ASSERT_TRUE(scripted.start());
    startGateway({"--mqtt", QString("mqtt://127.0.0.1:%1").arg(scripted.port()), "--duration", "2"}, "--no-life");
    int exitCode = -1;
    finish(&exitCode);
    EXPECT_EQ(exitCode, 0);
    // 0.5, 1, 2, 4 s apart over the up to 7 s (5 s waiting for the first answer, 2 polling).
    EXPECT_GE(scripted.connections(), 2);
    EXPECT_LE(scripted.connections(), 6);
}

TEST_F(MqttGateway, ASubscriptionTheBrokerRefusesTurnsWritesOff)
{
    // Brokers whose ACL turns the set topics down answer the subscription
    // with "not authorized": the status said writes were taken, and none came.
    ScriptedBroker scripted;
    scripted.subackReason = MQTT_RC_NOT_AUTHORIZED;
    ASSERT_TRUE(scripted.start());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVALIN_MQTT_PASSWORD", "gw-secret");
    startGateway({"--mqtt", QString("mqtt://127.0.0.1:%1").arg(scripted.port()), "--mqtt-user", "gw", "--mqtt-writes",
                  "--duration", "1"},
                 "--no-life", env);
    int exitCode = -1;
    const QList<QJsonObject> events = finish(&exitCode);
    EXPECT_EQ(exitCode, 0);
    QStringList told;
    for (const QJsonObject &e : events)
        if (e.value("event").toString() == "mqtt" && e.value("state").toString() == "trouble")
            told << e.value("message").toString();
    EXPECT_EQ(told,
              QStringList({QString("the broker refuses the subscription to %1/+/set (Not authorized): no write "
                                   "can arrive")
                               .arg(Prefix)}));
    QJsonObject online;
    for (const Received &r : scripted.published())
        if (r.topic == topic("status") && isState(r, "online"))
            online = r.json();
    EXPECT_EQ(online.value("writes"), QJsonValue(false)) << QJsonDocument(online).toJson().constData();
}

TEST_F(MqttGateway, AResultTheBrokerDidNotAcknowledgeComesOnceMore)
{
    // The connection goes as the result of a write reaches the broker,
    // unacknowledged: after the reconnect the library sends it again, and
    // the gateway sent it once more of its own, so the requester was told
    // of the one write three times.
    ScriptedBroker scripted;
    // A write request for level, QoS 1, packet id 1, correlation data "r1", payload 5.
    const QByteArray topicName = topic("level").toUtf8() + "/set";
    QByteArray body;
    body += char(topicName.size() >> 8);
    body += char(topicName.size() & 0xFF);
    body += topicName;
    body += QByteArray("\x00\x01", 2);
    body += QByteArray("\x05\x09\x00\x02r1", 6);
    body += "5";
    scripted.afterSuback = QByteArray(1, char(0x32)) + char(body.size()) + body;
    scripted.dropOnFirst = topic("level") + "/set/result";
    ASSERT_TRUE(scripted.start());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVALIN_MQTT_PASSWORD", "gw-secret");
    startGateway({"--mqtt", QString("mqtt://127.0.0.1:%1").arg(scripted.port()), "--mqtt-user", "gw", "--mqtt-writes",
                  "--duration", "3"},
                 "--no-life", env);
    int exitCode = -1;
    const QList<QJsonObject> events = finish(&exitCode);
    EXPECT_EQ(count(events, "write_queued"), 1);
    int results = 0;
    for (const Received &r : scripted.published())
        results += r.topic == scripted.dropOnFirst && r.json().value("result").toString() == "acknowledged";
    EXPECT_GE(scripted.connections(), 2);
    EXPECT_EQ(results, 2) << "the one cut off, and the one sent again";
}

TEST_F(MqttGateway, TheNewestStatusIsTheLastAfterAReconnect)
{
    // The connection goes as the first status reaches the broker,
    // unacknowledged: after the reconnect the library sends that one again,
    // after the new one, and the broker kept the older status.
    ScriptedBroker scripted;
    scripted.dropOnFirst = topic("status");
    ASSERT_TRUE(scripted.start());
    startGateway(
        {"--mqtt", QString("mqtt://127.0.0.1:%1").arg(scripted.port()), "--mqtt-every", "0", "--duration", "1.5"},
        "--no-life");
    int exitCode = -1;
    finish(&exitCode);
    QStringList times;
    for (const Received &r : scripted.published())
        if (r.topic == topic("status") && isState(r, "online"))
            times << r.json().value("time").toString();
    ASSERT_GE(times.size(), 2);
    QStringList sorted = times;
    sorted.sort();
    EXPECT_EQ(times.last(), sorted.last()) << times.join(' ').toStdString();
}

TEST_F(MqttGateway, WrongPasswordIsExitCode8)
{
    startAuthBroker();
    const QString pw = file("pw", "not-the-password\n", true);
    startGateway({"--mqtt", url(), "--mqtt-user", "gw", "--mqtt-password-file", pw}, "--no-life");
    int exitCode = -1;
    finish(&exitCode, 15000);
    EXPECT_EQ(exitCode, 8);
    EXPECT_TRUE(gatewayErr.contains("refused")) << gatewayErr.constData();
}

TEST_F(MqttGateway, PublicationsTheAclRefusesAreNotPassedOver)
{
    // The broker answers them with "not authorized" and throws them away:
    // the gateway said it was publishing, and ended with exit code 0.
    startAuthBroker(QString("topic deny %1/ready").arg(Prefix));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVALIN_MQTT_PASSWORD", "gw-secret");
    // Nowhere to publish its status: refused at the start, before any polling.
    startGateway({"--mqtt", url(), "--mqtt-user", "gw", "--mqtt-prefix", "elsewhere/line1", "--duration", "5"},
                 "--no-life", env);
    int exitCode = -1;
    QList<QJsonObject> events = finish(&exitCode, 15000);
    EXPECT_EQ(exitCode, 8);
    EXPECT_TRUE(gatewayErr.contains("elsewhere/line1/status (Not authorized)")) << gatewayErr.constData();
    EXPECT_EQ(count(events, "exchange"), 0);

    // One variable it may not publish: said once, and the rest goes on.
    startGateway({"--mqtt", url(), "--mqtt-user", "gw", "--duration", "1.5", "--mqtt-every", "0.2"}, "--no-life", env);
    events = finish(&exitCode);
    EXPECT_EQ(exitCode, 0);
    QStringList told;
    for (const QJsonObject &e : events)
        if (e.value("event").toString() == "mqtt" && e.value("state").toString() == "trouble")
            told << e.value("message").toString();
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].contains(topic("ready") + " (Not authorized)")) << told[0].toStdString();
}

TEST_F(MqttGateway, TlsWithClientCertificates)
{
    // A CA, the broker's certificate for 127.0.0.1 and the gateway's, made here.
    const QString d = dir.path();
    const QString ext = file("san.ext", "subjectAltName=IP:127.0.0.1\n");
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "1",
         "-subj", "/CN=corvalin test CA"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj",
         "/CN=127.0.0.1"},
        {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key", "-CAcreateserial",
         "-out", d + "/server.pem", "-days", "1", "-extfile", ext},
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/gw.key", "-out", d + "/gw.csr", "-subj", "/CN=gw"},
        {"x509", "-req", "-in", d + "/gw.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key", "-CAcreateserial", "-out",
         d + "/gw.pem", "-days", "1"},
    };
    for (const QStringList &s : steps) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(CORVALIN_OPENSSL_PATH, s);
        ASSERT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAll().constData();
    }
    const int tlsPort = freePort();
    ASSERT_TRUE(broker.start(d, freePort(),
                             QString("listener %1 127.0.0.1\ncafile %2/ca.pem\ncertfile %2/server.pem\n"
                                     "keyfile %2/server.key\nrequire_certificate true\n")
                                 .arg(tlsPort)
                                 .arg(d)));
    ASSERT_TRUE(waitUntil([&] { return portOpen(tlsPort); }, 5000));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {QString(Prefix) + "/#"}));
    startGateway({"--mqtt", QString("mqtts://127.0.0.1:%1").arg(tlsPort), "--mqtt-ca", d + "/ca.pem", "--mqtt-cert",
                  d + "/gw.pem", "--mqtt-key", d + "/gw.key", "--duration", "2"},
                 "--no-life");
    int exitCode = -1;
    finish(&exitCode);
    EXPECT_EQ(exitCode, 0);
    Received level;
    ASSERT_TRUE(sub.waitFor(
        topic("level"), [](const Received &) { return true; }, 5000, &level));
    EXPECT_DOUBLE_EQ(level.json().value("raw").toDouble(), -7);
}

} // namespace
