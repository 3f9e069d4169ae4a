// --check-echo: a reply agrees with its request while the echoed header bytes
// match, byte by byte as they arrive; the rest of a reply is not examined.
#include "ReplyEcho.h"

#include <gtest/gtest.h>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

TEST(ReplyEcho, AgreesOnlyWithTheReplyToItsOwnRequest)
{
    struct Case
    {
        int variant;
        const char *request;
        const char *reply;
        bool agrees;
    };
    const Case cases[] = {
        // Variant A read of 0x1234 on station 0x25, its reply, and the reply for 0x1235.
        {0, "08 02 50 B0 04 02 51 12 34 A7", "0B 02 50 B0 04 02 51 12 34 02 BE EF 4E", true},
        {0, "08 02 50 B0 04 02 51 12 34 A7", "0B 02 50 B0 04 02 51 12 35 02 BE EF 4F", false},
        {0, "08 02 50 B0 04 02 51 12 34 A7", "0B 02 50 B0 04", true},                         // so far so good
        {0, "08 02 50 B0 04 02 51 12 34 A7", "0B 02 60", false},                              // another station
        {0, "08 02 50 B0 04 02 51 12 34 A7", "FF 02 50 B0 04 02 51 12 34 02 BE EF 4E", true}, // byte 0 is free
        // A variant A write is acknowledged by "O" alone.
        {0, "08 02 50 90 04 12 34 00 07 3B", "4F", true},
        // Variant B read: link, station, type and address come back at 1..8.
        {1, "16 00 00 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00 9F",
         "0B 02 25 00 01 00 00 12 34 02 00 07 69", true},
        {1, "16 00 00 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00 9F",
         "0B 02 25 00 01 00 00 12 35 02 00 07 6A", false},
        // Variant B write: bytes 1..6 of the request follow the "O".
        {1, "18 00 01 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00 07 00 00", "4F 00 01 02 25 00 01 29", true},
        {1, "18 00 01 02 25 00 01 00 00 12 34 00 01 00 00 00 00 00 00 00 00 07 00 00", "4F 00 01 02 26", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(echoAgrees(c.variant, hex(c.request), hex(c.reply)), c.agrees) << c.reply;
}

} // namespace
