// Initial values from JSON, and the state dump that can be read back.
#include "DeviceModel.h"
#include "DeviceState.h"
#include "InitValues.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using Device::AreaD;
using Device::AreaW;
using Device::DeviceModel;

namespace {

#ifdef CORVALIN_SIM_EXAMPLES_DIR
TEST(InitValues, LoadsTheExampleFile)
{
    DeviceModel device;
    QString error;
    ASSERT_TRUE(Device::loadInitFile(QStringLiteral(CORVALIN_SIM_EXAMPLES_DIR "/device.json"), device, &error))
        << error.toStdString();
    EXPECT_EQ(device.word(1, AreaD, 0x10), 0xFFFB);
    EXPECT_EQ(device.word(1, AreaD, 0x11), 0x1234);
    EXPECT_EQ(device.value32(1, 2, 0x20), 123456u);
    EXPECT_EQ(device.word(1, AreaW, 0x10), 0xFFFF);
    EXPECT_EQ(device.value32(1, 4, 0x20), 0xFFFFFFFEu);
    EXPECT_EQ(device.word(1, AreaD, 0x30), 5);
    EXPECT_EQ(device.word(1, AreaD, 0x31), 12);
    EXPECT_TRUE(device.statusBit(1, 25));
    EXPECT_TRUE(device.statusBit(1, 36));
    EXPECT_EQ(device.word(2, AreaD, 0x7000), 7);
    EXPECT_EQ(device.word(2, AreaW, 0xFFFF), 4660);
}
#endif

TEST(InitValues, RejectsBadEntriesByName)
{
    const struct
    {
        const char *json;
        const char *message; // part of the error text
    } cases[] = {
        {"{", "offset"},
        {"[]", "document"},
        {"{\"valus\": []}", "valus"},
        {"{\"values\": [{\"type\": \"int16\", \"address\": \"10\", \"value\": 1}]}", "values[0]: \"station\""},
        {"{\"values\": [{\"station\": 256, \"type\": 1, \"address\": \"10\", \"value\": 1}]}", "\"station\""},
        {"{\"values\": [{\"station\": 1, \"type\": \"real\", \"address\": \"10\", \"value\": 1}]}", "\"type\""},
        {"{\"values\": [{\"station\": 1, \"type\": 1, \"address\": 16, \"value\": 1}]}", "hex text"},
        {"{\"values\": [{\"station\": 1, \"type\": 1, \"address\": \"10000\", \"value\": 1}]}", "hex text"},
        {"{\"values\": [{\"station\": 1, \"type\": 2, \"address\": \"FFFF\", \"value\": 1}]}", "past the last word"},
        {"{\"values\": [{\"station\": 1, \"type\": \"w32\", \"address\": \"0xffff\", \"value\": 1}]}", "FFFE is"},
        {"{\"values\": [{\"station\": 1, \"type\": \"float\", \"address\": \"FFFF\", \"value\": 1.5}]}", "two words"},
        {"{\"values\": [{\"station\": 1, \"type\": 1, \"address\": \"10\", \"value\": 65536}]}", "16-bit"},
        {"{\"values\": [{\"station\": 1, \"type\": 1, \"address\": \"10\", \"value\": 1.5}]}", "16-bit"},
        {"{\"values\": [{\"station\": 1, \"type\": 2, \"address\": \"10\", \"value\": 4294967296}]}", "32-bit"},
        {"{\"values\": [{\"station\": 1, \"type\": 5, \"address\": \"10\", \"value\": \"x\"}]}", "float"},
        {"{\"values\": [{\"station\": 1, \"type\": 0, \"address\": 34, \"value\": 1}]}", "no status bit 34"},
        {"{\"values\": [{\"station\": 1, \"type\": 0, \"address\": \"0x19\", \"value\": 1}]}", "decimal bit number"},
        {"{\"values\": [{\"station\": 1, \"type\": 0, \"address\": 25, \"value\": 2}]}", "bit's \"value\""},
        {"{\"values\": [{\"station\": 1, \"type\": \"word\", \"address\": \"10\", \"value\": 1}]}", "\"area\""},
        {"{\"values\": [{}, 5]}", "values[0]"},
        // Containers of another kind, which would load nothing.
        {"{\"values\": {\"station\": 1, \"type\": 1, \"address\": \"10\", \"value\": 1}}", "values: must be a list"},
        {"{\"values\": null}", "values: must be a list"},
        {"{\"stations\": {\"station\": 1, \"D\": {\"0010\": 5}}}", "stations: must be a list"},
        {"{\"stations\": [{\"station\": 1, \"D\": [5]}]}", "stations[0].D: must be an object"},
        {"{\"stations\": [{\"station\": 1, \"d\": {\"0010\": 5}}]}", "stations[0].d: unknown key"},
    };
    for (const auto &c : cases) {
        DeviceModel device;
        QString error;
        EXPECT_FALSE(Device::loadInitValues(c.json, device, &error)) << c.json;
        EXPECT_TRUE(error.contains(QLatin1String(c.message))) << c.json << " -> " << error.toStdString();
    }
}

// What is not a regular file is refused before it is read: /dev/zero would
// fill the memory, a FIFO without a writer would never end.
TEST(InitValues, OnlyARegularFileIsRead)
{
    for (const char *path : {"/dev/null", "/tmp"}) { // a device as /dev/zero is, and a directory
        DeviceModel device;
        QString error;
        EXPECT_FALSE(Device::loadInitFile(QString::fromLatin1(path), device, &error)) << path;
        EXPECT_TRUE(error.contains(QLatin1String("not a regular file"))) << error.toStdString();
    }
}

TEST(InitValues, NumberTextIsDecimalOrHexNeverOctal)
{
    DeviceModel device;
    QString error;
    ASSERT_TRUE(Device::loadInitValues("{\"values\": ["
                                       "{\"station\": 1, \"type\": 1, \"address\": \"10\", \"value\": \"010\"},"
                                       "{\"station\": 1, \"type\": 1, \"address\": \"11\", \"value\": \"-0x10\"},"
                                       "{\"station\": 1, \"type\": 0, \"address\": \"036\", \"value\": 1}]}",
                                       device, &error))
        << error.toStdString();
    EXPECT_EQ(device.word(1, AreaD, 0x10), 10);
    EXPECT_EQ(device.word(1, AreaD, 0x11), 0xFFF0);
    EXPECT_TRUE(device.statusBit(1, 36));
}

TEST(InitValues, StateDumpReadsBack)
{
    DeviceModel device;
    device.setWord(0, AreaW, 0xFFFF, 1);
    device.setWord(200, AreaD, 0x0010, 0xABCD);
    device.setWord(200, AreaD, 0x0011, 0);
    device.setFloat(3, 0x40, -3.25f);
    const QJsonObject state = Device::deviceStateJson(device);
    EXPECT_EQ(QJsonDocument(state).toJson(QJsonDocument::Compact),
              QByteArray("{\"stations\":[{\"D\":{},\"W\":{\"FFFF\":1},\"station\":0},"
                         "{\"D\":{\"0040\":25,\"0041\":65533},\"W\":{},\"station\":3},"
                         "{\"D\":{\"0010\":43981},\"W\":{},\"station\":200}]}"));

    DeviceModel copy;
    QString error;
    ASSERT_TRUE(Device::loadInitValues(QJsonDocument(state).toJson(), copy, &error)) << error.toStdString();
    EXPECT_EQ(Device::deviceStateJson(copy), state);
}

} // namespace
