// The gateway's status as the poll loop's reports make it, in process,
// against a real broker: figures that a test of the whole program could meet
// only by chance.
#include "BrokerFixture.h"

#include "host/Display.h"
#include "host/MqttBridge.h"
#include "host/MqttGateway.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// The port went away in the millisecond of the last good exchange, as it
// often does at full speed: the exchange it cut short counts as a retry at
// the same time as the success before it. The status said "ok": true for as
// long as the port stayed away.
TEST(MqttGatewayStatus, TheLinkIsNotOkWhileThePortIsAway)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestBroker broker;
    ASSERT_TRUE(broker.start(dir.path(), freePort()));
    TestClient sub;
    ASSERT_TRUE(sub.connect(broker.port(), {"plant/line1/status"}));

    PollVar level;
    level.name = "level";
    level.addrText = "0100";
    level.regAddr = 0x100;
    const PollVarList vars{level};
    MqttSettings settings;
    settings.enabled = true;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.everySec = 0.1;
    MqttBridge bridge(settings, "plant/line1", vars, ValueFormat::Dec);
    QString error;
    ASSERT_TRUE(bridge.start(&error)) << error.toStdString();
    ASSERT_EQ(bridge.waitFirstAnswer(5000), MqttBridge::Accepted);
    Display display(Display::Json);
    MqttGateway gateway(&bridge, vars, ValueFormat::Dec, &display);
    RunStart start;
    start.port = "/dev/ttyUSB0";
    start.wallStartMs = QDateTime::currentMSecsSinceEpoch();
    gateway.runStarted(start);

    RunStats stats;
    stats.record(OutcomeDone, 500);
    stats.record(OutcomeRetrying, 500);
    // The status's "ok" with the figures counted at tMs.
    const auto okAt = [&](qint64 tMs) {
        PollSnapshot snapshot;
        snapshot.stats = &stats;
        snapshot.tMs = tMs;
        gateway.tick(snapshot);
        Received status;
        EXPECT_TRUE(sub.waitFor(
            "plant/line1/status",
            [tMs](const Received &r) {
                return r.json().value("link").toObject().value("uptime_s").toInt() == tMs / 1000;
            },
            5000, &status));
        return status.json().value("link").toObject().value("ok").toBool();
    };
    gateway.lineLost(600, "end of file (the other end closed)");
    EXPECT_FALSE(okAt(2000));
    gateway.lineBack(4000);
    EXPECT_FALSE(okAt(4000)) << "no exchange since";
    stats.record(OutcomeDone, 5000);
    EXPECT_TRUE(okAt(6000));
    bridge.stop("run ended");
}

} // namespace
