// Whole poll cycles: the driver's frames answered by the device model, values
// decoded into the cache and read back as a screen would.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "corvalin/CorvalinApi.h"
#include "driver/CorvalinDriver.h"
#include "sim/DeviceModel.h"

namespace {

std::vector<int> finished;
int changes = 0;
void onFinish(int, int, int, int status)
{
    finished.push_back(status);
}
void onChange(QList<VarInfo> *, int, int)
{
    ++changes;
}

class PollCycle : public ::testing::TestWithParam<int> // the protocol variant
{
protected:
    void SetUp() override
    {
        com = ComInfo();
        com.stationNo = 1;
        com.retryLimit = 2;
        com.blockLen = 8;
        com.writeMode = 2;
        com.variant = GetParam();
        driver.setComInfo(&com);
        driver.registerCallbacks(&onFinish, &onChange);
        finished.clear();
        changes = 0;
    }

    // One exchange; the line may lose or change the reply on its way.
    const ResultInfo *exchange(const std::function<QByteArray(const QByteArray &)> &line = nullptr)
    {
        FrameInfo *frame = driver.comCommunication();
        if (!frame)
            return nullptr;
        QByteArray reply = device.respond(frame->frame.left(frame->frameLen));
        if (line)
            reply = line(reply);
        return driver.dataCom(reply, reply.size());
    }

    // The next exchange that has a frame to send: after five writes in a row
    // with nothing else queued the scheduler passes once.
    const ResultInfo *serve()
    {
        const ResultInfo *result = exchange();
        return result ? result : exchange();
    }

    void poll(int exchanges)
    {
        for (int i = 0; i < exchanges; ++i)
            exchange();
    }

    void addRead(int dataType, const char *addr, int count)
    {
        VarDefInfo def = VarDefInfo();
        def.dataType = dataType;
        def.addrText = addr;
        def.count = count;
        defs.push_back(def);
        QList<VarDefInfo *> pointers;
        for (VarDefInfo &d : defs)
            pointers << &d;
        driver.reCreatReadVarList(pointers);
    }

    QByteArray get(int dataType, const char *addr, int count)
    {
        QByteArray out;
        EXPECT_EQ(driver.getRegisterData(dataType, addr, 1, out, count), 1);
        return out;
    }

    int set(int dataType, const char *addr, const QByteArray &bytes, int count)
    {
        return driver.setRegisterData("screen", dataType, addr, 1, bytes, count, 1, 7);
    }

    static QByteArray le16(quint16 v) { return QByteArray(1, char(v)) + char(v >> 8); }
    static QByteArray le32(quint32 v) { return le16(quint16(v)) + le16(quint16(v >> 16)); }
    static QByteArray leFloat(float f)
    {
        quint32 bits;
        std::memcpy(&bits, &f, 4);
        return le32(bits);
    }

    ComInfo com;
    Corvalin driver;
    Device::DeviceModel device;
    std::vector<VarDefInfo> defs;
};

TEST_P(PollCycle, CyclicReadsOfEveryWordTypeAreDecoded)
{
    device.setValue16(1, 1, 0x100, 0xBEEF);
    device.setValue32(1, 2, 0x102, 0x12345678);
    device.setValue16(1, 3, 0x100, 0x0102); // same address, other area
    device.setValue32(1, 4, 0x200, 0xFFFFFFFE);
    device.setFloat(1, 0x104, 12.5f);
    addRead(1, "100", 1);
    addRead(2, "102", 2);
    addRead(3, "100", 1);
    addRead(4, "200", 2);
    addRead(5, "104", 2);
    poll(5);

    EXPECT_EQ(get(1, "100", 1), le16(0xBEEF));
    EXPECT_EQ(get(2, "102", 2), le32(0x12345678));
    EXPECT_EQ(get(3, "100", 1), le16(0x0102));
    EXPECT_EQ(get(4, "200", 2), le32(0xFFFFFFFE));
    EXPECT_EQ(get(5, "104", 2), leFloat(12.5f));
    EXPECT_EQ(driver.result().resultCode, ResultOk);
    EXPECT_EQ(com.finishFlag, 0);
    poll(1); // one more completed request than the list holds: a full pass
    EXPECT_EQ(com.finishFlag, 1);
}

TEST_P(PollCycle, StatusBitsAreReadWithTheirInversions)
{
    const int bits[] = {36, 37, 38, 39, 25, 28, 29, 30, 31, 2, 12, 16, 24};
    // Variant B reads only the status word in one frame.
    const int readable = GetParam() == 0 ? 13 : 9;
    for (int i = 0; i < readable; ++i)
        device.setStatusBit(1, bits[i], i % 2 == 0);
    addRead(0, "25", 1);
    poll(GetParam() == 0 ? 5 : 1);
    for (int i = 0; i < readable; ++i) {
        SCOPED_TRACE(bits[i]);
        EXPECT_EQ(get(0, QByteArray::number(bits[i]).constData(), 1), QByteArray(1, char(i % 2 == 0)));
    }
    EXPECT_EQ(driver.readList().size(), 1);
}

struct WriteCase
{
    int dataType;
    const char *addr;
    QByteArray bytes;
    int count;
};

TEST_P(PollCycle, QueuedWritesReachTheDeviceAndReadBack)
{
    const WriteCase cases[] = {
        {1, "300", le16(0x8001), 1}, {3, "300", le16(0x1234), 1},    {2, "310", le32(0xDEADBEEF), 2},
        {4, "320", le32(70000), 2},  {5, "330", leFloat(-3.25f), 2}, {5, "334", leFloat(100.0f), 2},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(set(c.dataType, c.addr, c.bytes, c.count), 1);
        const ResultInfo *result = serve();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->resultCode, ResultOk);
        EXPECT_EQ(result->listKind, 1);
        EXPECT_TRUE(driver.writeList().isEmpty());
    }
    EXPECT_EQ(device.value16(1, 1, 0x300), 0x8001);
    EXPECT_EQ(device.value16(1, 3, 0x300), 0x1234);
    EXPECT_EQ(device.value32(1, 2, 0x310), 0xDEADBEEFu);
    EXPECT_EQ(device.value32(1, 4, 0x320), 70000u);
    EXPECT_EQ(device.word(1, Device::AreaD, 0x330), 25);     // -3.25: digits after the point
    EXPECT_EQ(device.word(1, Device::AreaD, 0x331), 0xFFFD); // and the integer part
    EXPECT_EQ(device.floatValue(1, 0x334), 100.0f);

    // Read back through the line, not only from what the write left in the cache.
    addRead(2, "310", 2);
    addRead(5, "334", 2);
    driver.setComInfo(&com);
    poll(2);
    EXPECT_EQ(get(2, "310", 2), le32(0xDEADBEEF));
    EXPECT_EQ(get(5, "334", 2), leFloat(100.0f));
}

TEST_P(PollCycle, WritableStatusBitsAreWrittenAndReadBack)
{
    for (int bit : {25, 28, 29, 30, 31, 12}) {
        SCOPED_TRACE(bit);
        const QByteArray name = QByteArray::number(bit);
        for (char value : {char(1), char(0)}) {
            EXPECT_GE(set(0, name.constData(), QByteArray(1, value), 1), 1);
            serve();
            EXPECT_EQ(device.statusBit(1, bit), value == 1);
        }
    }
}

TEST_P(PollCycle, OneShotReadIsReportedWhenItsGroupIsDone)
{
    device.setValue16(1, 1, 0x40, 11);
    device.setValue16(1, 1, 0x41, 12);
    VarInfo once = VarInfo();
    once.dataType = 1;
    once.addrText = "40";
    once.count = 2;
    once.ownerKind = 3;
    once.ownerId = 5;
    EXPECT_EQ(driver.addListOnceReadVar(once, 0), 2);
    poll(2);
    EXPECT_EQ(finished, std::vector<int>{1});
    EXPECT_EQ(get(1, "40", 2), le16(11) + le16(12));
    EXPECT_TRUE(driver.onceList().isEmpty());
}

TEST_P(PollCycle, ALinkThatFailsIsRepeatedGivenUpAndRecovers)
{
    device.setValue16(1, 1, 0x10, 5);
    addRead(1, "10", 1);
    set(1, "20", le16(9), 1); // queued behind the failure
    poll(1);                  // the write goes out first
    set(1, "21", le16(9), 1);

    auto dead = [](const QByteArray &) { return QByteArray(); };
    auto corrupt = [](const QByteArray &reply) {
        QByteArray bad = reply;
        if (!bad.isEmpty())
            bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x5A);
        return bad;
    };
    EXPECT_EQ(exchange(dead)->resultCode, ResultRetrying);
    EXPECT_EQ(exchange(corrupt)->resultCode, ResultRetrying);
    const int before = changes;
    EXPECT_EQ(exchange(dead)->resultCode, ResultNoReply + 1); // the write's owner kind
    EXPECT_EQ(changes, before + 1);
    EXPECT_TRUE(driver.writeList().isEmpty());

    // While failing, a screen's write shows in the cache at once.
    set(1, "22", le16(33), 1);
    EXPECT_EQ(get(1, "22", 1), le16(33));

    const ResultInfo *result = exchange(); // the device is back
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->resultCode, ResultOk);
    EXPECT_FALSE(driver.lastFailed());
}

INSTANTIATE_TEST_SUITE_P(BothVariants, PollCycle, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? "VariantA" : "VariantB";
                         });

} // namespace
