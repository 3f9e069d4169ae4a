// The device model answers request frames as the PLC does.
#include "DeviceModel.h"

#include <gtest/gtest.h>

using Device::AreaD;
using Device::AreaW;
using Device::DeviceModel;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

std::string show(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

// A variant B frame with its length byte and checksum.
QByteArray frameB(int isWrite, int station, int dataType, quint32 regAddr, int count,
                  const QByteArray &value = QByteArray())
{
    QByteArray f;
    const int length = 22 + value.size();
    f.append(char(length));
    f.append(char(7)); // ownerKind
    f.append(char(isWrite));
    f.append(char(2)); // linkId
    f.append(char(station));
    f.append(char(dataType >> 8)).append(char(dataType));
    for (int shift = 24; shift >= 0; shift -= 8)
        f.append(char(regAddr >> shift));
    f.append(char(count >> 8)).append(char(count));
    f.append(QByteArray(8, '\0')); // aux1, aux2
    f.append(value);
    unsigned sum = 0;
    for (char c : f)
        sum += quint8(c);
    f.append(char(sum));
    return f;
}

// Station 0x25 and station 3 (its status words) with known contents.
class DeviceModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.setWord(0x25, AreaD, 0x1234, 0xBEEF);
        device.setWord(0x25, AreaD, 0x1235, 0x0102);
        device.setWord(0x25, AreaW, 0x1234, 0x5566);
        device.setWord(0x25, AreaW, 0x1235, 0x7788);
        device.setWord(0x25, AreaD, 0xFFFF, 0x000C);
        device.setWord(3, AreaD, 0x7095, 0x007D);
        device.setWord(3, AreaD, 0x7096, 0x0078);
        device.setWord(3, AreaD, 0x7098, 0x0004);
        device.setWord(3, AreaD, 0x709A, 0x0010);
        device.setWord(3, AreaD, 0x709C, 0x0001);
        device.setWord(3, AreaD, 0x709E, 0x0001);
    }

    DeviceModel device;
};

struct Exchange
{
    const char *request;
    const char *reply;
};

TEST_F(DeviceModelTest, AnswersReads)
{
    const Exchange cases[] = {
        // Variant A: D word, D pair, W word, W pair.
        {"08 02 50 B0 04 02 51 12 34 A7", "0B 02 50 B0 04 02 51 12 34 02 BE EF 4E"},
        {"08 02 50 B0 05 02 51 12 34 A8", "0D 02 50 B0 05 02 51 12 34 04 BE EF 01 02 54"},
        {"08 02 50 B0 08 02 51 12 34 AB", "0B 02 50 B0 08 02 51 12 34 02 55 66 60"},
        {"08 02 50 B0 09 02 51 12 34 AC", "0D 02 50 B0 09 02 51 12 34 04 55 66 77 88 62"},
        // The five frames of a bit read of station 3.
        {"08 00 30 B0 05 00 31 70 95 23", "0D 00 30 B0 05 00 31 70 95 04 00 7D 00 78 14"},
        {"08 00 30 B0 04 00 31 70 98 25", "0B 00 30 B0 04 00 31 70 98 02 00 04 23"},
        {"08 00 30 B0 04 00 31 70 9A 27", "0B 00 30 B0 04 00 31 70 9A 02 00 10 31"},
        {"08 00 30 B0 04 00 31 70 9C 29", "0B 00 30 B0 04 00 31 70 9C 02 00 01 24"},
        {"08 00 30 B0 04 00 31 70 9E 2B", "0B 00 30 B0 04 00 31 70 9E 02 00 01 26"},
        // A pair at the top address wraps to address 0.
        {"08 02 50 B0 05 02 51 FF FF 60", "0D 02 50 B0 05 02 51 FF FF 04 00 0C 00 00 68"},
        // Variant B, types 1, 3, 2, 4, 5, and 0 (the status word S).
        {"16 07 00 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00 8C", "0B 02 25 00 01 00 00 12 34 02 BE EF 1D"},
        {"16 07 00 02 25 00 03 00 00 12 34 00 01 00 00 00 00 00 00 00 00 8E", "0B 02 25 00 03 00 00 12 34 02 55 66 2D"},
        {"16 07 00 02 25 00 02 00 00 12 34 00 01 00 00 00 00 00 00 00 00 8D",
         "0D 02 25 00 02 00 00 12 34 04 BE EF 01 02 23"},
        {"16 07 00 02 25 00 04 00 00 12 34 00 01 00 00 00 00 00 00 00 00 8F",
         "0D 02 25 00 04 00 00 12 34 04 55 66 77 88 2F"},
        {"16 07 00 02 25 00 05 00 00 12 34 00 01 00 00 00 00 00 00 00 00 90",
         "0D 02 25 00 05 00 00 12 34 04 BE EF 01 02 26"},
        {"16 07 00 02 03 00 00 00 00 00 19 00 01 FF FF FF FF 00 00 00 00 38",
         "0D 02 03 00 00 00 00 00 19 04 00 7D 00 78 17"},
    };
    for (const Exchange &c : cases)
        EXPECT_EQ(show(device.respond(hex(c.request))), show(hex(c.reply))) << c.request;
}

TEST_F(DeviceModelTest, StaysSilentOnInvalidFrames)
{
    const char *cases[] = {
        "",
        "08 02 50 B0 04 02 51 12 34 A6",                                        // wrong checksum
        "08 02 50 B0 04 02 51 12 34",                                           // cut short
        "08 02 50 B0 04 02 51 12 34 A7 00",                                     // one byte too many
        "08 02 50 B0 06 02 51 12 34 A9",                                        // unknown command
        "08 02 50 B0 04 02 52 12 34 A8",                                        // second station field is not field + 1
        "0A 02 50 B0 04 02 51 12 34 00 00 A9",                                  // a read in a 12-byte frame
        "0A 02 50 90 04 12 34 BE EF 00 00 E3",                                  // a 16-bit write in a 12-byte frame
        "08 02 50 90 05 12 34 BE EF E2",                                        // a 32-bit write in a 10-byte frame
        "09 02 50 B0 04 02 51 12 34 A8",                                        // length byte does not match
        "16 07 00 02 25 00 06 00 00 12 34 00 01 00 00 00 00 00 00 00 00 91",    // variant B type 6
        "16 07 02 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00 8E",    // isWrite 2
        "17 07 00 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00 8D",    // length byte 23 in 22 bytes
        "17 07 00 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00 00 8D", // a read with a value byte
    };
    for (const char *c : cases)
        EXPECT_TRUE(device.respond(hex(c)).isEmpty()) << c;
    EXPECT_TRUE(device.respond(frameB(1, 0x25, 6, 0x100, 1, hex("01 00"))).isEmpty());
    EXPECT_EQ(device.word(0x25, AreaD, 0x100), 0);
}

// A variant A write answers "O" and changes exactly the words it names.
TEST(DeviceModelWrites, VariantAWritesReadBack)
{
    struct Case
    {
        const char *request;
        Device::Area area;
        quint16 address;
        quint16 words[2];
        int nwords;
    } cases[] = {
        {"08 02 50 90 04 12 34 BE EF E1", AreaD, 0x1234, {0xBEEF}, 1},
        {"08 02 50 90 08 12 34 BE EF E5", AreaW, 0x1234, {0xBEEF}, 1},
        {"0A 02 50 90 05 12 34 56 78 12 34 4B", AreaD, 0x1234, {0x5678, 0x1234}, 2}, // 0x12345678, low word first
        {"0A 02 50 90 09 12 34 56 78 12 34 4F", AreaW, 0x1234, {0x5678, 0x1234}, 2},
        {"0A 02 50 90 05 03 00 00 05 00 0C 05", AreaD, 0x0300, {5, 12}, 2}, // the float 12.5 as F, I
    };
    for (const Case &c : cases) {
        DeviceModel device;
        EXPECT_EQ(device.respond(hex(c.request)), QByteArray("O")) << c.request;
        for (int i = 0; i < c.nwords; ++i)
            EXPECT_EQ(device.word(0x25, c.area, quint16(c.address + i)), c.words[i]) << c.request;
        EXPECT_EQ(device.nonZeroWords().size(), c.nwords) << c.request;
    }

    DeviceModel device;
    device.respond(hex("0A 02 50 90 05 12 34 56 78 12 34 4B"));
    EXPECT_EQ(device.value32(0x25, 2, 0x1234), 0x12345678u);
    EXPECT_EQ(device.value32(0x25, 4, 0x1234), 0u);
    device.respond(hex("0A 02 50 90 05 03 00 00 05 00 0C 05"));
    EXPECT_FLOAT_EQ(device.floatValue(0x25, 0x300), 12.5f);
    EXPECT_EQ(show(device.respond(hex("08 02 50 B0 05 02 51 12 34 A8"))),
              show(hex("0D 02 50 B0 05 02 51 12 34 04 56 78 12 34 B8")));
}

// The masked bit write keeps the other bits of the word; bit 25 is kept
// inverted, so writing 1 clears word bit 0 and reads back as 1.
TEST(DeviceModelWrites, MaskedBitWrite)
{
    DeviceModel device;
    device.setWord(0, AreaD, 0x7095, 0x00FF);
    EXPECT_EQ(device.respond(hex("0A 00 00 5C 00 70 95 FF FE 00 00 68")), QByteArray("O"));
    EXPECT_EQ(device.word(0, AreaD, 0x7095), 0x00FE);
    EXPECT_TRUE(device.statusBit(0, 25));
    EXPECT_EQ(device.respond(hex("0A 00 00 5C 00 70 95 FF FF 00 01 6A")), QByteArray("O"));
    EXPECT_EQ(device.word(0, AreaD, 0x7095), 0x00FF);
    EXPECT_FALSE(device.statusBit(0, 25));
}

TEST(DeviceModelStatusBits, MapToTheirWordBits)
{
    const struct
    {
        int bitNo;
        quint16 word;
        quint16 wordWhenOn; // the word after setting only this bit on
    } cases[] = {
        {2, 0x7098, 0x0004},  {12, 0x709A, 0x0000}, {16, 0x709C, 0x0001}, {24, 0x709E, 0x0001}, {25, 0x7095, 0x0000},
        {28, 0x7095, 0x0000}, {29, 0x7095, 0x0000}, {30, 0x7095, 0x0000}, {31, 0x7095, 0x0000}, {36, 0x7096, 0x0008},
        {37, 0x7096, 0x0010}, {38, 0x7096, 0x0020}, {39, 0x7096, 0x0040},
    };
    const quint16 invertedOff[] = {0, 0x0010, 0, 0, 0x0001, 0x0008, 0x0010, 0x0020, 0x0040};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        DeviceModel device;
        EXPECT_TRUE(device.setStatusBit(9, cases[i].bitNo, true));
        EXPECT_EQ(device.word(9, AreaD, cases[i].word), cases[i].wordWhenOn) << cases[i].bitNo;
        EXPECT_TRUE(device.statusBit(9, cases[i].bitNo));
        EXPECT_TRUE(device.setStatusBit(9, cases[i].bitNo, false));
        EXPECT_FALSE(device.statusBit(9, cases[i].bitNo));
        if (i >= 1 && i <= 8) { // the inverted bits: off is a set word bit
            EXPECT_EQ(device.word(9, AreaD, cases[i].word), invertedOff[i]) << cases[i].bitNo;
        }
    }

    // The status word S as the driver decodes it: S = 0x00000008 gives bit 36
    // and the five inverted bits; S = 0x007D0078 gives 36..39 and none of them.
    DeviceModel device;
    device.setWord(1, AreaD, 0x7096, 0x0008);
    for (int bit : {36, 25, 28, 29, 30, 31})
        EXPECT_TRUE(device.statusBit(1, bit)) << bit;
    for (int bit : {37, 38, 39})
        EXPECT_FALSE(device.statusBit(1, bit)) << bit;
    device.setWord(1, AreaD, 0x7095, 0x007D);
    device.setWord(1, AreaD, 0x7096, 0x0078);
    for (int bit : {36, 37, 38, 39})
        EXPECT_TRUE(device.statusBit(1, bit)) << bit;
    for (int bit : {25, 28, 29, 30, 31})
        EXPECT_FALSE(device.statusBit(1, bit)) << bit;
    // Bit 12 reads 1 while word bit 4 of 0x709A is clear.
    EXPECT_TRUE(device.statusBit(1, 12));

    EXPECT_FALSE(device.setStatusBit(1, 34, true));
    EXPECT_FALSE(device.statusBit(1, 34));
    EXPECT_EQ(device.nonZeroWords().size(), 2);
}

TEST(DeviceModelVariantB, WritesInHostOrderAndAcknowledges)
{
    struct Case
    {
        int dataType;
        quint32 regAddr;
        int count;
        const char *value;
        Device::Area area;
        quint16 words[3];
        int nwords;
    } cases[] = {
        {1, 0x100, 2, "34 12 78 56", AreaD, {0x1234, 0x5678}, 2},
        {3, 0x100, 1, "34 12", AreaW, {0x1234}, 1},
        {2, 0x100, 2, "78 56 34 12", AreaD, {0x5678, 0x1234}, 2}, // 0x12345678
        {4, 0x100, 2, "78 56 34 12", AreaW, {0x5678, 0x1234}, 2},
        {5, 0x100, 2, "00 00 48 41", AreaD, {5, 12}, 2},                 // 12.5f as F, I
        {5, 0x100, 4, "00 00 48 41 00 00 50 C0", AreaD, {5, 12, 25}, 3}, // and -3.25f: F 25, I 0xFFFD
        {1, 0x100, 3, "34 12 78 56", AreaD, {0x1234, 0x5678}, 2},        // third word's bytes missing
        {1, 0xFFFF, 2, "01 00", AreaD, {0x0001}, 1},                     // the last word; the second has no bytes
    };
    for (const Case &c : cases) {
        DeviceModel device;
        const QByteArray request = frameB(1, 0x25, c.dataType, c.regAddr, c.count, hex(c.value));
        QByteArray ack = hex("4F") + request.mid(1, 6);
        unsigned sum = 0;
        for (int i = 1; i < 7; ++i)
            sum += quint8(ack[i]);
        ack.append(char(sum));
        EXPECT_EQ(show(device.respond(request)), show(ack)) << c.value;
        for (int i = 0; i < c.nwords; ++i)
            EXPECT_EQ(device.word(0x25, c.area, quint16(c.regAddr + i)), c.words[i]) << c.value;
        if (c.nwords == 3)
            EXPECT_EQ(device.word(0x25, c.area, 0x103), 0xFFFD);
        else
            EXPECT_EQ(device.nonZeroWords().size(), c.nwords) << c.value;
    }

    // A four-byte write is 26 bytes long with length byte 0x1A; a 240-byte one
    // is 262 bytes with length byte 0x06.
    DeviceModel device;
    const QByteArray four = frameB(1, 0x25, 2, 0x200, 2, hex("01 00 02 00"));
    EXPECT_EQ(four.size(), 26);
    EXPECT_EQ(quint8(four[0]), 0x1A);
    EXPECT_EQ(device.respond(four).size(), 8);
    EXPECT_EQ(device.value32(0x25, 2, 0x200), 0x00020001u);
    QByteArray big;
    for (int i = 0; i < 120; ++i)
        big.append(char(i)).append(char(0x80));
    const QByteArray long262 = frameB(1, 0x25, 3, 0x1000, 120, big);
    EXPECT_EQ(long262.size(), 262);
    EXPECT_EQ(quint8(long262[0]), 0x06);
    EXPECT_EQ(device.respond(long262).size(), 8);
    EXPECT_EQ(device.word(0x25, AreaW, 0x1000 + 119), 0x8077);
}

// Variant B carries 32-bit addresses and the words end at FFFF: a read or
// write of a word beyond is not answered and changes nothing; it is never
// served at the word the low 16 bits name.
TEST(DeviceModelVariantB, WordsAboveFFFFAreNotServed)
{
    struct Case
    {
        int isWrite;
        int dataType;
        quint32 regAddr;
        int count;
        const char *value;
    } cases[] = {
        {0, 1, 0x10100, 1, ""},
        {0, 3, 0x80000000, 1, ""},
        {0, 2, 0xFFFF, 2, ""}, // its high word would lie at 10000
        {0, 5, 0xFFFF, 2, ""},
        {0, 0, 0x10019, 1, ""}, // bit 25 + 0x10000
        {1, 1, 0x10100, 1, "01 00"},
        {1, 4, 0xFFFF, 2, "01 00 02 00"},
        {1, 5, 0xFFFF, 2, "00 00 48 41"},
        {1, 3, 0xFFFE, 4, "01 00 02 00 03 00 04 00"},
        {1, 0, 0x1001C, 1, "01"}, // bit 28 + 0x10000
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "isWrite " << c.isWrite << " type " << c.dataType << " at " << std::hex
                                        << c.regAddr);
        DeviceModel device;
        device.setWord(0x25, AreaD, 0x0100, 0x1111);
        device.setWord(0x25, AreaW, 0x0100, 0x2222);
        device.setStatusBit(0x25, 28, false);
        const QList<Device::WordEntry> before = device.nonZeroWords();
        EXPECT_TRUE(device.respond(frameB(c.isWrite, 0x25, c.dataType, c.regAddr, c.count, hex(c.value))).isEmpty());
        const QList<Device::WordEntry> after = device.nonZeroWords();
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i)
            EXPECT_TRUE(after[i].address == before[i].address && after[i].value == before[i].value);
        EXPECT_EQ(device.stats().ignored, 1u);
        EXPECT_EQ(device.stats().writes, 0u);
    }
}

TEST(DeviceModelVariantB, StatusBitWrites)
{
    DeviceModel device;
    // A fresh device reads 1 on its inverted bits (all word bits 0).
    EXPECT_TRUE(device.statusBit(4, 30));
    EXPECT_EQ(device.respond(frameB(1, 4, 0, 28, 2, hex("00 00"))).size(), 8);
    EXPECT_FALSE(device.statusBit(4, 28));
    EXPECT_FALSE(device.statusBit(4, 29));
    EXPECT_TRUE(device.statusBit(4, 30));
    EXPECT_EQ(device.word(4, AreaD, 0x7095), 0x0018);
    // Anything but 1 is 0; a bit without a place (34) is passed over.
    EXPECT_EQ(device.respond(frameB(1, 4, 0, 28, 1, hex("01"))).size(), 8);
    EXPECT_TRUE(device.statusBit(4, 28));
    EXPECT_EQ(device.respond(frameB(1, 4, 0, 28, 1, hex("02"))).size(), 8);
    EXPECT_FALSE(device.statusBit(4, 28));
    EXPECT_EQ(device.respond(frameB(1, 4, 0, 34, 3, hex("01 01 01"))).size(), 8);
    EXPECT_TRUE(device.statusBit(4, 36));
    EXPECT_EQ(device.word(4, AreaD, 0x7096), 0x0008);
}

TEST(DeviceModelVariantB, StationZeroWritesAreSilentButApplied)
{
    DeviceModel device;
    EXPECT_TRUE(device.respond(frameB(1, 0, 1, 0x10, 1, hex("2A 00"))).isEmpty());
    EXPECT_EQ(device.word(0, AreaD, 0x10), 42);
    // A station-0 read is answered.
    EXPECT_EQ(device.respond(frameB(0, 0, 1, 0x10, 1)).size(), 13);
    const Device::DeviceStats s = device.stats();
    EXPECT_EQ(s.requests, 2u);
    EXPECT_EQ(s.replies, 1u);
    EXPECT_EQ(s.ignored, 0u);
    EXPECT_EQ(s.writes, 1u);
}

TEST(DeviceModelApi, TypedValuesStatsAndLog)
{
    DeviceModel device;
    device.setLogRequests(true);
    device.setValue16(2, 3, 0x10, 0xFFFE);
    device.setValue32(2, 2, 0x20, 0xCAFEBABE);
    device.setFloat(2, 0x30, 1.05f);
    EXPECT_EQ(device.word(2, AreaW, 0x10), 0xFFFE);
    EXPECT_EQ(device.value16(2, 1, 0x10), 0);
    EXPECT_EQ(device.word(2, AreaD, 0x20), 0xBABE);
    EXPECT_EQ(device.word(2, AreaD, 0x21), 0xCAFE);
    EXPECT_EQ(device.word(2, AreaD, 0x30), 5);
    EXPECT_EQ(device.word(2, AreaD, 0x31), 1);
    // 1.05 is kept as F 5, I 1 and so reads 1.5 over the line.
    EXPECT_FLOAT_EQ(device.floatValue(2, 0x30), 1.5f);

    device.respond(hex("08 00 20 B0 08 00 21 00 10 11"));
    device.respond(hex("00"));
    device.respond(hex("08 00 20 90 08 00 10 00 07 D7"));
    const Device::DeviceStats s = device.stats();
    EXPECT_EQ(s.requests, 3u);
    EXPECT_EQ(s.replies, 2u);
    EXPECT_EQ(s.ignored, 1u);
    EXPECT_EQ(s.writes, 1u);
    EXPECT_EQ(device.value16(2, 3, 0x10), 7);
    ASSERT_EQ(device.requestLog().size(), 3);
    EXPECT_EQ(device.requestLog()[1], hex("00"));
    device.resetStats();
    EXPECT_EQ(device.stats().requests, 0u);
}

} // namespace

#ifdef __GLIBC__
#  include <malloc.h>

namespace {

size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

// The device has a fixed memory, two bytes a word: a host that writes every
// word of eight stations (both areas, 128 words a variant B frame) makes it
// hold them in about that much, reads each back as written, and gives the
// memory back when it writes them all to 0 again; the panel's view of them
// takes only what it shows.
TEST(DeviceModelMemory, WordsWrittenCostTheirTwoBytesAndReadBack)
{
    const int stations = 8, perFrame = 128;
    auto valueOf = [](int station, int area, int address) {
        return quint16((address * 3 + station * 7 + area) % 0xFFFF + 1); // never 0
    };
    auto writeAll = [&](DeviceModel &device, bool zero) {
        for (int station = 0; station < stations; ++station) {
            for (int area = 0; area < 2; ++area) {
                for (int start = 0; start < 0x10000; start += perFrame) {
                    QByteArray value;
                    for (int a = start; a < start + perFrame; ++a) {
                        const quint16 w = zero ? 0 : valueOf(station, area, a);
                        value.append(char(w & 0xFF)).append(char(w >> 8));
                    }
                    device.respond(frameB(1, station, area == 0 ? 1 : 3, quint32(start), perFrame, value));
                }
            }
        }
    };
    const size_t words = size_t(stations) * 2 * 0x10000;

    DeviceModel device;
    const size_t before = heapInUse();
    writeAll(device, false);
    const size_t grown = heapInUse() - before;
    EXPECT_LE(grown, words * 2 + words / 8) << "bytes for " << words << " words";

    int wrong = 0;
    for (int station = 0; station < stations; ++station) {
        for (int area = 0; area < 2; ++area) {
            for (int a = 0; a < 0x10000; ++a)
                wrong += device.word(station, Device::Area(area), quint16(a)) != valueOf(station, area, a);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(device.word(stations, AreaD, 0x1234), 0);
    {
        const QList<Device::WordEntry> all = device.nonZeroWords();
        ASSERT_EQ(size_t(all.size()), words);
        EXPECT_EQ(all.first().station, 0);
        EXPECT_EQ(all.first().area, AreaD);
        EXPECT_EQ(all.first().address, 0);
        EXPECT_EQ(all.last().station, stations - 1);
        EXPECT_EQ(all.last().area, AreaW);
        EXPECT_EQ(all.last().address, 0xFFFF);
        EXPECT_EQ(all.last().value, valueOf(stations - 1, 1, 0xFFFF));
    }

    {
        // What the web panel shows twice a second: the first 256 and how
        // many there are, in the memory of those 256.
        int total = 0;
        const size_t listing = heapInUse();
        const QList<Device::WordEntry> shown = device.nonZeroWords(256, &total);
        EXPECT_LE(heapInUse() - listing, size_t(64 * 1024));
        EXPECT_EQ(size_t(total), words);
        ASSERT_EQ(shown.size(), 256);
        EXPECT_EQ(shown.last().station, 0);
        EXPECT_EQ(shown.last().area, AreaD);
        EXPECT_EQ(shown.last().address, 255);
        EXPECT_EQ(shown.last().value, valueOf(0, 0, 255));
    }

    writeAll(device, true);
    EXPECT_TRUE(device.nonZeroWords().isEmpty());
    EXPECT_LE(heapInUse(), before + 64 * 1024); // the pages went back (2 MiB of them)
}
#endif
