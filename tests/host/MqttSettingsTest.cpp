// The broker options: URL forms, the checks between them, the password that
// never comes from the command line, and the topic prefix.
#include "PollOptions.h"

#include "QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

OptionsResult parse(const QStringList &args)
{
    return parsePollOptions(QStringList{"corvalin-poll", "vars.json"} + args);
}

TEST(MqttSettings, UrlGivesHostPortAndTransport)
{
    struct Case
    {
        const char *url;
        bool tls;
        const char *host;
        int port;
    };
    const Case cases[] = {
        {"mqtt://127.0.0.1", false, "127.0.0.1", 1883},
        {"mqtt://broker.plant:1900", false, "broker.plant", 1900},
        {"MQTT://h:1", false, "h", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const OptionsResult r = parse({"--mqtt", c.url});
        ASSERT_EQ(r.status, OptionsResult::Run) << r.error.toStdString();
        EXPECT_TRUE(r.options.mqtt.enabled);
        EXPECT_EQ(r.options.mqtt.tls, c.tls);
        EXPECT_EQ(r.options.mqtt.host, c.host);
        EXPECT_EQ(r.options.mqtt.port, c.port);
    }
    const OptionsResult none = parse({});
    EXPECT_FALSE(none.options.mqtt.enabled);
}

TEST(MqttSettings, RefusesWhatCannotWork)
{
    QTemporaryDir dir;
    const QString ca = dir.filePath("ca.pem");
    QFile f(ca);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const QString key = dir.filePath("gw.key");
    QFile k(key);
    ASSERT_TRUE(k.open(QIODevice::WriteOnly));
    k.close();
    k.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    struct Case
    {
        QStringList args;
        const char *needle;
    };
    const Case cases[] = {
        {{"--mqtt", "http://h"}, "bad value"},
        {{"--mqtt", "mqtt://"}, "bad value"},
        {{"--mqtt", "mqtt://user:secret@h"}, "no user or password in the URL"},
        {{"--mqtt", "mqtt://h/topic"}, "has a path"},
        // Taken as mqtt://h before: the rest was dropped unseen, port 0 tried for ever.
        {{"--mqtt", "mqtt://h:0"}, "PORT 1 to 65535"},
        {{"--mqtt", "mqtt://h?keepalive=5"}, "bad value"},
        {{"--mqtt", "mqtt://h#tls"}, "bad value"},
        {{"--mqtt-prefix", "a/b"}, "needs --mqtt"},
        {{"--mqtt-writes"}, "needs --mqtt"},
        {{"--mqtt", "mqtt://h", "--mqtt-writes"}, "authenticated"},
        // A broker not checked to be the broker: whoever poses as it may write.
        {{"--mqtt", "mqtt://broker.plant", "--mqtt-user", "gw", "--mqtt-writes"}, "needs mqtts://"},
        {{"--mqtt", "mqtt://127.0.0.1.example", "--mqtt-user", "gw", "--mqtt-writes"}, "needs mqtts://"},
        {{"--mqtt", "mqtt://h", "--mqtt-prefix", "a/+/b"}, "no + or #"},
        {{"--mqtt", "mqtt://h", "--mqtt-prefix", "a/"}, "none empty"},
        // Refused by the broker as not authorized (exit 8, blaming its ACL), or hidden from "#".
        {{"--mqtt", "mqtt://h", "--mqtt-prefix", "$SYS/plant"}, "starts with $"},
        {{"--mqtt", "mqtt://h", "--mqtt-prefix", "$plant"}, "starts with $"},
        {{"--mqtt", "mqtt://h", "--line", "a/b"}, "--line"},
        {{"--mqtt", "mqtt://h", "--mqtt-qos", "2"}, "--mqtt-qos"},
        {{"--mqtt", "mqtt://h", "--mqtt-every", "-1"}, "--mqtt-every"},
        // A status each time round the loop: tens of thousands a second.
        {{"--mqtt", "mqtt://h", "--mqtt-every", "1e-9"}, "0.01 to 86400, or 0"},
        {{"--mqtt", "mqtt://h", "--mqtt-every", "0.009"}, "0.01 to 86400, or 0"},
        {{"--mqtt", "mqtt://h", "--mqtt-ca", ca}, "mqtts://"},
        {{"--mqtt", "mqtts://h"}, "needs --mqtt-ca"},
        {{"--mqtt", "mqtts://h", "--mqtt-ca", ca, "--mqtt-cert", ca}, "go together"},
        {{"--mqtt", "mqtts://h", "--mqtt-ca", dir.filePath("none.pem")}, "no file"},
        // Refused as a password file others may read is: the key is the login.
        {{"--mqtt", "mqtts://h", "--mqtt-ca", ca, "--mqtt-cert", ca, "--mqtt-key", ca}, "read or written by others"},
        {{"--mqtt", "mqtt://h", "--mqtt-password-file", ca}, "needs --mqtt-user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const OptionsResult r = parse(c.args);
        EXPECT_EQ(r.status, OptionsResult::Error);
        EXPECT_TRUE(r.error.contains(c.needle)) << r.error.toStdString();
    }
    // With a login to a broker on this machine, and with a client certificate, writes may be turned on.
    for (const char *every : {"0", "0.01", "86400"})
        EXPECT_EQ(parse({"--mqtt", "mqtt://h", "--mqtt-every", every}).status, OptionsResult::Run) << every;
    for (const char *url : {"mqtt://127.0.0.1", "mqtt://127.1.2.3:1900", "mqtt://localhost", "mqtt://[::1]"})
        EXPECT_EQ(parse({"--mqtt", url, "--mqtt-user", "gw", "--mqtt-writes"}).status, OptionsResult::Run) << url;
    const OptionsResult tls =
        parse({"--mqtt", "mqtts://h", "--mqtt-ca", ca, "--mqtt-cert", ca, "--mqtt-key", key, "--mqtt-writes"});
    ASSERT_EQ(tls.status, OptionsResult::Run) << tls.error.toStdString();
    EXPECT_EQ(tls.options.mqtt.port, 8883);
}

TEST(MqttSettings, PasswordFromFileOrEnvironmentOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pw");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("s3cret\r\nsecond line\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    MqttSettings s;
    s.user = "gw";
    s.passwordFile = path;
    QString error;
    ASSERT_TRUE(loadMqttPassword(&s, &error)) << error.toStdString();
    EXPECT_EQ(s.password, "s3cret");

    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_FALSE(loadMqttPassword(&s, &error));
    EXPECT_TRUE(error.contains("by others")) << error.toStdString();

    // The environment's password is taken out, so the simulator child does not inherit it.
    MqttSettings e;
    e.user = "gw";
    setenv(MqttPasswordVariable, "from-env", 1);
    ASSERT_TRUE(loadMqttPassword(&e, &error));
    EXPECT_EQ(e.password, "from-env");
    EXPECT_EQ(std::getenv(MqttPasswordVariable), nullptr);
    EXPECT_FALSE(loadMqttPassword(&e, &error));
    EXPECT_TRUE(error.contains("no password")) << error.toStdString();
}

TEST(MqttSettings, PrefixComesFromTheLine)
{
    struct Case
    {
        const char *port;
        const char *line;
        const char *prefix;
        const char *expected;
    };
    const Case cases[] = {
        {"", "", "", "corvalin/sim"},
        {"ttyUSB0", "", "", "corvalin/ttyUSB0"},
        {"/dev/ttyUSB0", "", "", "corvalin/ttyUSB0"},
        {"/dev/serial/by-id/x", "", "", "corvalin/serial-by-id-x"},
        {"/dev/ttyS1", "kiln", "", "corvalin/kiln"},
        {"/dev/ttyS1", "kiln", "site/hall2/kiln", "site/hall2/kiln"},
    };
    for (const Case &c : cases) {
        MqttSettings s;
        s.line = c.line;
        s.prefix = c.prefix;
        EXPECT_EQ(topicPrefix(s, c.port), c.expected) << c.port;
    }
}

TEST(MqttSettings, OnlyNamesATopicCanCarryArePublished)
{
    // What the broker and the client library refuse in a topic: such a
    // variable was never published, while the run went on as if it were.
    struct Case
    {
        QString name;
        const char *needle; // nullptr: fine
    };
    const Case cases[] = {
        {"level", nullptr},
        {QString::fromUtf8("Au\xc3\x9f"
                           "en \xf0\x9f\x94\xa5"),
         nullptr},
        {"a/b", "no /"},
        {"a+", "no /"},
        {"status", "own topic"},
        {"", "empty"},
        {"tab\there", "control character U+0009"},
        {QString("del") + QChar(0x7F), "control character U+007F"},
        {QString("nel") + QChar(0x85), "control character U+0085"},
        {QString("x") + QChar(0xFDD0), "non-character U+FDD0"},
        {QString("x") + QChar(0xFFFF), "non-character U+FFFF"},
        {QString("x") + QChar(0xD800), "surrogate"},
        {QString(65535 - 22 + 1, 'L'), "65536 bytes long"},
        {QString(65535 - 22, 'L'), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.left(40).toStdString());
        // Under "corvalin/x": with the slash and "/set/result", 22 bytes.
        const QString problem = varTopicProblem("corvalin/x", c.name);
        if (c.needle)
            EXPECT_TRUE(problem.contains(c.needle)) << problem.toStdString();
        else
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
    const OptionsResult prefix = parse({"--mqtt", "mqtt://h", "--mqtt-prefix", "site/hall\t2"});
    EXPECT_EQ(prefix.status, OptionsResult::Error);
    EXPECT_TRUE(prefix.error.contains("control character")) << prefix.error.toStdString();
}

} // namespace
