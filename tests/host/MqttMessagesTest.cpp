// What goes on the broker: a variable's JSON, write payloads in both forms,
// and a write's outcome.
#include "MqttMessages.h"

#include "QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Text that does not parse gives an empty object, so a malformed message shows up as missing keys
// in the checks, not as a crash.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(MqttMessages, ValueCarriesEverythingASubscriberNeeds)
{
    VarSample s;
    s.value = 42.5;
    s.raw = 42.5;
    s.code = 1;
    s.codeText = "ok";
    s.quality = Quality::Stale;
    s.timeMs = 1798617722345LL; // 2026-12-30T08:02:02.345Z
    const QJsonObject o = object(valueMessage(s));
    EXPECT_EQ(o.value("value").toDouble(), 42.5);
    EXPECT_EQ(o.value("raw").toDouble(), 42.5);
    // True only for a key that is present and null: a missing key is undefined, which isNull()
    // does not accept. So a variable without a unit must still send the key.
    EXPECT_TRUE(o.value("unit").isNull());
    EXPECT_EQ(o.value("code").toInt(), 1);
    EXPECT_EQ(o.value("quality").toString(), "stale");
    EXPECT_EQ(o.value("time").toString(), "2026-12-30T08:02:02.345Z");

    VarSample none; // never read: no value, not a zero
    EXPECT_TRUE(object(valueMessage(none)).value("value").isNull());
    // A sample nobody filled in must start as bad, so that it cannot pass for a reading.
    EXPECT_EQ(object(valueMessage(none)).value("quality").toString(), "bad");
}

// Both forms end as text, not as a number: plain payloads are trimmed and otherwise kept, so
// "0x1F" stays hex, and true becomes "1". JSON numbers must come back as a person would write
// them, 70000 without an exponent and 0.1 without binary digits, also past 32 bits as with
// 5000000000.
TEST(MqttMessages, SetPayloadInEitherForm)
{
    struct Case
    {
        const char *payload;
        bool ok;
        // Compared only for accepted payloads; a refused one has to give an error text instead.
        const char *text;
    };
    const Case cases[] = {
        {"42", true, "42"},
        {" -7 \n", true, "-7"},
        {"0x1F", true, "0x1F"},
        {"\"12.5\"", true, "12.5"},
        {"{\"value\": 42.5}", true, "42.5"},
        {"{\"value\": 70000}", true, "70000"},
        {"{\"value\": 0.1}", true, "0.1"},
        {"{\"value\": 5000000000}", true, "5000000000"},
        {"{\"value\": 32.1}", true, "32.1"},
        {"{\"value\": true}", true, "1"},
        {"{\"value\": \"on\"}", true, "on"},
        {"{\"other\": 1}", false, ""},
        {"{\"value\": null}", false, ""},
        {"{broken", false, ""},
        // Nothing nested: Qt's parser keeps the memory of an array a repeated key replaces.
        {"{\"value\": [1], \"value\": 5}", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        const SetPayload p = parseSetPayload(c.payload);
        EXPECT_EQ(p.ok, c.ok) << p.error.toStdString();
        if (c.ok)
            EXPECT_EQ(p.valueText, c.text);
        else
            EXPECT_FALSE(p.error.isEmpty());
    }
}

// The "ok" flag follows from the kind alone, and the optional keys appear only when they have
// something to say.
TEST(MqttMessages, ResultSaysHowTheWriteEnded)
{
    WriteOutcome w;
    w.kind = WriteOutcome::Refused;
    w.var = "run";
    w.valueText = "1";
    w.reason = "bit 36 (\"ready\") cannot be written";
    w.duplicate = true;
    const QJsonObject o = object(resultMessage(w));
    EXPECT_EQ(o.value("result").toString(), "refused");
    EXPECT_FALSE(o.value("ok").toBool());
    EXPECT_EQ(o.value("reason").toString(), w.reason);
    EXPECT_TRUE(o.value("duplicate").toBool());
    // The same outcome is reused, so the reason and the duplicate mark of the refusal have to be
    // cleared by hand before the second message.
    w.kind = WriteOutcome::Acknowledged;
    w.reason.clear();
    w.duplicate = false;
    const QJsonObject ack = object(resultMessage(w));
    EXPECT_TRUE(ack.value("ok").toBool());
    // Left out altogether, not sent empty or false, so a subscriber can test for the key.
    EXPECT_FALSE(ack.contains("reason"));
    EXPECT_FALSE(ack.contains("duplicate"));
}

} // namespace
