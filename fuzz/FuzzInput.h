// Reading a fuzzer's input front to back as the fields of host records, with
// zeros once it runs out, so that short inputs still make whole records and
// seeds can be written by hand (fuzz/seeds.py).
#ifndef CORVALIN_FUZZ_FUZZINPUT_H
#define CORVALIN_FUZZ_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "corvalin/HostRecords.h"
#include "tests/support/Records.h"

// A broken invariant: report it and stop, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size), m_at(0) {}

    bool atEnd() const { return m_at >= m_size; }

    uint8_t u8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t u16()
    {
        const uint16_t hi = u8();
        return uint16_t(hi << 8 | u8());
    }
    int32_t i32()
    {
        const uint32_t hi = u16();
        return int32_t(hi << 16 | u16());
    }
    bool flag() { return u8() & 1; }

    QByteArray bytes(int n)
    {
        QByteArray out;
        while (n-- > 0 && !atEnd())
            out.append(char(u8()));
        return out;
    }

    // A data type: mostly 0 to 5, sometimes 6 or 7, and with the top bit set
    // any signed byte (negative types included).
    int dataType()
    {
        const uint8_t b = u8();
        return b & 0x80 ? int(int8_t(b)) : b % 8;
    }

    // A unit count: small most of the time; a wide one when asked for, but
    // bounded, since the driver loops over the units it is given.
    int count()
    {
        const uint8_t b = u8();
        if (b < 0xF0)
            return b % 24;
        return int(int16_t(u16())) % 3000;
    }

    // An address text: one of the texts the parser must judge right, or up to
    // 31 raw bytes read as UTF-8.
    QString text()
    {
        static const char *const known[] = {"1A",
                                            "12",
                                            "13",
                                            "0C",
                                            "",
                                            "36",
                                            "2",
                                            "5",
                                            "16",
                                            "24",
                                            "25",
                                            "28",
                                            "29",
                                            "30",
                                            "31",
                                            "34",
                                            "37",
                                            "38",
                                            "39",
                                            "7fffffff",
                                            "80000000",
                                            "ffffffff",
                                            "-1",
                                            "+1f",
                                            " 12",
                                            "12 ",
                                            "0x1a",
                                            "1e3",
                                            "\xd9\xa1\xd9\xa2",
                                            "\xef\xbc\x91\xef\xbc\x92",
                                            "100",
                                            "FFFF",
                                            "10000",
                                            "-80000000",
                                            "0",
                                            "00000000000012"};
        const uint8_t b = u8();
        const int nKnown = int(sizeof known / sizeof known[0]);
        if (b >= 0xC0)
            return QString::fromUtf8(known[(b - 0xC0) % nKnown]);
        return QString::fromUtf8(bytes(b % 32));
    }

    // A whole VarInfo with every field from the input.
    VarInfo var()
    {
        VarInfo v = VarInfo();
        v.dataType = dataType();
        v.addrText = text();
        v.hostText = text();
        v.regAddr = u8() & 0x80 ? i32() : u16();
        v.stationNo = u8();
        v.count = count();
        v.ownerKind = int(int8_t(u8()));
        v.ownerId = int(int8_t(u8()));
        v.isWrite = u8() % 3;
        v.linkId = u8() % 3;
        v.aux1 = u8() & 1 ? -1 : int(int8_t(u8()));
        v.aux2 = int(int8_t(u8()));
        v.value = bytes(u8() % 40);
        return v;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at;
};

using Records::sameList;
using Records::sameRecord;

#endif
