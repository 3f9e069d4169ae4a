// Fuzzes the list and register entry points with arbitrary records, address
// texts, counts and link settings, mixed with poll steps that serve the
// lists, so that whatever the host put in reaches the frame builders too.
//
// Checks beyond the sanitizers: the counts the list entry points return, a
// rejected one-shot record left untouched, the results of SetRegisterData by
// case, GetRegisterData writing exactly the positions asked for, a value
// stored in the cache reading back unchanged, and an address text read as
// Qt's number reading reads it.
#include <algorithm>
#include <iterator>

#include <QList>
#include <QString>

#include "driver/AddressParser.h"
#include "driver/CorvalinDriver.h"
#include "protocol/StatusBits.h"
#include "protocol/WriteRequests.h"
#include "FuzzInput.h"
#include "FuzzReplies.h"

namespace {

// An address text as Qt's number reading takes it, which the parser's own
// reading of plain digits must match for every text.
int generalAddress(int selector, const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, selector != 0 ? 16 : 10);
    if (!ok)
        return -1;
    return selector != 0 || Protocol::statusBit(value) ? value : -1;
}

// Bytes GetRegisterData writes for count units of a type.
int bytesFor(int dataType, int count)
{
    if (count <= 0)
        return 0;
    switch (dataType) {
    case 0: return count;
    case 1:
    case 3: return 2 * count;
    case 2:
    case 4:
    case 5: return 4 * (count / 2);
    default: return 0;
    }
}

// Bytes of value that a cache-only SetRegisterData stores for unit i, and
// where they land in GetRegisterData's output; -1 when the unit is skipped.
int storedUnitBytes(int dataType, int count, int valueSize, int i, int *outPos)
{
    switch (dataType) {
    case 0: *outPos = i; return i < count && i < valueSize ? 1 : -1;
    case 1:
    case 3: *outPos = 2 * i; return i < count && 2 * i + 1 < valueSize ? 2 : -1;
    case 2:
    case 4:
    case 5: *outPos = 4 * i; return i < count / 2 && 4 * i + 3 < valueSize ? 4 : -1;
    default: return -1;
    }
}

struct Harness
{
    ComInfo com;
    Corvalin driver;

    void pollStep(FuzzInput &in, bool good)
    {
        const QByteArray data = good ? in.bytes(4) : QByteArray();
        FrameInfo *frame = driver.comCommunication();
        if (!frame)
            return;
        const QByteArray reply = good ? FuzzReplies::good(*frame, data) : QByteArray();
        const ResultInfo *r = driver.dataCom(reply, reply.size());
        FUZZ_CHECK(FuzzReplies::knownResultCode(r->resultCode) && r->value.isEmpty());
    }

    void changeSetting(FuzzInput &in)
    {
        const int value = int(int8_t(in.u8()));
        switch (in.u8() % 6) {
        case 0: com.blockLen = value; break;
        case 1: com.multiStation = value & 1; break;
        case 2: com.writeMode = value & 1 ? 2 : value; break;
        case 3: com.variant = value & 1; break;
        case 4: com.stationNo = value & 0xFF; break;
        default: com.linkId = value % 3; break;
        }
    }

    void getData(FuzzInput &in)
    {
        const int type = in.dataType();
        const QString text = in.text();
        const int station = in.u8();
        const int count = in.count();
        const QByteArray before = in.bytes(in.u8() % 16);
        QByteArray out = before;
        const int done = driver.getRegisterData(type, text, station, out, count);
        if (Address::parse(type, text) < 0) {
            FUZZ_CHECK(done == 0 && out == before);
            return;
        }
        FUZZ_CHECK(done == 1);
        const int written = bytesFor(type, count);
        FUZZ_CHECK(out.size() == qMax(before.size(), written));
        FUZZ_CHECK(out.mid(written) == before.mid(written)); // later bytes keep their contents
    }

    void setData(FuzzInput &in)
    {
        const QString hostText = in.text();
        const int type = in.dataType();
        const QString text = in.text();
        const int station = in.u8();
        const QByteArray bytes = in.bytes(in.u8() % 40);
        const int count = in.count();
        const int ownerKind = int(int8_t(in.u8()));
        const int ownerId = int(int8_t(in.u8()));
        const QList<VarInfo> before = driver.writeList(); // shares until the driver changes its list
        const int result = driver.setRegisterData(hostText, type, text, station, bytes, count, ownerKind, ownerId);
        const int addr = Address::parse(type, text);
        if (addr < 0)
            FUZZ_CHECK(result == 0);
        else if (com.writeMode != 2)
            FUZZ_CHECK(result == 1);
        else if (type == 0 && !Protocol::bitWriteTarget(addr))
            FUZZ_CHECK(result == 1);
        else if (count <= 0)
            FUZZ_CHECK(result == 0);
        else if (com.blockLen > 0 && result != 0)
            FUZZ_CHECK(result == driver.writeList().size());
        else if (com.blockLen > 0)
            FUZZ_CHECK(sameList(before, driver.writeList())); // 0: nothing queued or merged
    }

    // A value stored in the cache only reads back as it was given.
    void roundTrip(FuzzInput &in)
    {
        const int type = in.dataType();
        const QString text = in.text();
        const int station = in.u8();
        const QByteArray bytes = in.bytes(in.u8() % 24);
        const int count = in.count() % 24;
        const int savedMode = com.writeMode;
        com.writeMode = 0;
        const int stored = driver.setRegisterData(QString(), type, text, station, bytes, count, 0, 0);
        com.writeMode = savedMode;
        QByteArray out;
        const int read = driver.getRegisterData(type, text, station, out, count);
        FUZZ_CHECK(stored == read);
        if (!read)
            return;
        for (int i = 0; i < 24; ++i) {
            int pos = 0;
            const int n = storedUnitBytes(type, count, bytes.size(), i, &pos);
            if (n < 0)
                continue;
            FUZZ_CHECK(out.mid(pos, n) == bytes.mid(pos, n));
        }
    }

    void rebuild(FuzzInput &in)
    {
        QList<VarDefInfo> defs;
        const int n = in.u8() % 6;
        for (int i = 0; i < n; ++i) {
            VarDefInfo d = VarDefInfo();
            d.dataType = in.u8() % 7;
            d.stationNo = in.u8();
            d.addrText = in.text();
            d.count = in.count();
            defs.append(d);
        }
        QList<VarDefInfo *> pointers;
        for (int i = 0; i < defs.size(); ++i)
            pointers.append(&defs[i]);
        FUZZ_CHECK(driver.reCreatReadVarList(pointers) == driver.readList().size());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    Harness h;
    h.com = ComInfo();
    h.com.blockLen = int(int8_t(in.u8()));
    h.com.stationNo = in.u8();
    h.com.multiStation = in.u8() & 1;
    h.com.writeMode = in.flag() ? 2 : 0;
    h.com.variant = in.u8() & 1;
    h.com.linkId = in.u8() % 3;
    h.com.retryLimit = in.u8() % 3;
    h.driver.setComInfo(&h.com);

    for (int step = 0; step < 200 && !in.atEnd(); ++step) {
        switch (in.u8() % 11) {
        case 0: {
            const int before = h.driver.readList().size();
            FUZZ_CHECK(h.driver.addListReadVar(in.var()) == before + 1);
            break;
        }
        case 1: {
            const int mode = in.u8() % 3;
            const VarInfo v = in.var();
            const QList<VarInfo> &list = h.driver.writeList();
            const int before = list.size();
            const VarInfo head = before > 0 ? list.first() : VarInfo();
            const int after = h.driver.addListWriteVar(v, mode);
            FUZZ_CHECK(after == list.size());
            if (before > 0)
                FUZZ_CHECK(sameRecord(list.first(), head)); // the head is never rewritten
            if (mode == 1 || before < 2) {
                FUZZ_CHECK(after == before + 1 && sameRecord(list.last(), v));
            } else if (after == before) {
                // Merged into an entry behind the head, or dropped at the limit.
                bool merged = false;
                for (int i = 1; i < list.size() && !merged; ++i)
                    merged = sameRecord(list.at(i), v);
                FUZZ_CHECK(merged || before >= 1024);
            } else {
                FUZZ_CHECK(after == before + 1 && before < 1024 && sameRecord(list.last(), v));
            }
            break;
        }
        case 2: {
            const int mode = in.u8() % 3;
            VarInfo v = in.var();
            const VarInfo given = v;
            const QList<VarInfo> old = h.driver.onceList(); // shares until the driver changes its list
            const int before = old.size();
            const int after = h.driver.addListOnceReadVar(v, mode);
            for (int i = 0; i < before; ++i)
                FUZZ_CHECK(sameRecord(h.driver.onceList().at(i), old.at(i))); // entries only ever append
            if (mode == 1) {
                FUZZ_CHECK(after == before + 1 && sameRecord(v, given));
            } else if (Address::parse(given.dataType, given.addrText) < 0) {
                FUZZ_CHECK(after == 0 && sameRecord(v, given) && h.driver.onceList().size() == before);
            } else {
                FUZZ_CHECK(after == h.driver.onceList().size() && after >= before);
                FUZZ_CHECK(v.aux1 == 0 && v.aux2 == 0);
                FUZZ_CHECK(h.com.multiStation != 0 || v.stationNo == h.com.stationNo);
                FUZZ_CHECK(after <= qMax(before, 1024));
            }
            break;
        }
        case 3: h.getData(in); break;
        case 4: h.setData(in); break;
        case 5: h.roundTrip(in); break;
        case 6: h.pollStep(in, true); break;
        case 7: h.pollStep(in, false); break;
        case 8: h.changeSetting(in); break;
        case 9: h.rebuild(in); break;
        default: {
            const int selector = in.dataType();
            const QString text = in.text();
            const int addr = Address::parse(selector, text);
            FUZZ_CHECK(addr == generalAddress(selector, text));
            static const int bits[] = {2, 5, 12, 16, 24, 25, 28, 29, 30, 31, 34, 36, 37, 38, 39};
            if (selector == 0 && addr != -1)
                FUZZ_CHECK(std::find(std::begin(bits), std::end(bits), addr) != std::end(bits));
            break;
        }
        }
    }
    return 0;
}
