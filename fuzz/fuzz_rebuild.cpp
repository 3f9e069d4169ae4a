// Fuzzes the rebuild of the cyclic read list from arbitrary host definitions
// (any type byte, station byte, address and host text, count; null entries;
// runs of near-duplicates; lists past 1024 entries) and compares the list it
// makes with a model of the rules written apart from it: first valid
// definition wins, a word read is distinct by station, type, count and
// address, a station has one bit read. A second rebuild must give the same
// list, and a request built from the old list is still answered.
#include <set>
#include <tuple>

#include <QList>
#include <QString>

#include "driver/AddressParser.h"
#include "driver/CorvalinDriver.h"
#include "FuzzInput.h"
#include "FuzzReplies.h"

namespace {

QList<VarInfo> model(const QList<VarDefInfo *> &defs, const ComInfo &com)
{
    QList<VarInfo> list;
    std::set<int> bitStations;
    std::set<std::tuple<int, int, int, int>> wordReads;
    for (const VarDefInfo *def : defs) {
        if (!def)
            continue;
        const int addr = Address::parse(def->dataType, def->addrText);
        if (addr < 0)
            continue;
        VarInfo e = VarInfo();
        e.ownerId = -1;
        e.variant = com.variant;
        e.linkId = com.linkId;
        e.hostText = def->hostText;
        e.addrText = def->addrText;
        e.dataType = def->dataType;
        e.regAddr = addr;
        e.stationNo = com.multiStation ? def->stationNo : com.stationNo;
        e.count = def->count;
        // What the walk over the list built so far would find, kept as sets.
        const bool taken = e.dataType == 0
            ? !bitStations.insert(e.stationNo).second
            : !wordReads.insert(std::make_tuple(e.stationNo, e.dataType, e.count, e.regAddr)).second;
        if (!taken)
            list.append(e);
    }
    return list;
}

void checkList(const Corvalin &driver, const QList<VarInfo> &expected, int returned)
{
    const QList<VarInfo> got = driver.readList().toList();
    FUZZ_CHECK(returned == got.size() && got.size() == expected.size());
    for (int i = 0; i < got.size(); ++i)
        FUZZ_CHECK(sameRecord(got.at(i), expected.at(i)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    ComInfo com = ComInfo();
    Corvalin driver;
    const uint8_t setup = in.u8();
    com.multiStation = setup & 0x01;
    com.stationNo = in.u8();
    com.variant = in.u8() & 1;
    com.linkId = in.u8() % 3;
    com.retryLimit = 1;
    com.blockLen = 4;
    driver.setComInfo(&com);

    // An old list, and perhaps a request built from it that is still open.
    if (setup & 0x02) {
        VarInfo old = VarInfo();
        old.dataType = 1;
        old.addrText = QString("10");
        old.regAddr = 0x10;
        old.linkId = com.linkId;
        driver.addListReadVar(old);
        driver.addListReadVar(old);
    }
    FrameInfo *open = setup & 0x04 ? driver.comCommunication() : 0;

    QList<VarDefInfo> store;
    QList<int> nulls; // positions of null pointers in the host's list
    while (!in.atEnd() && store.size() < 1200) {
        const uint8_t flags = in.u8();
        if (flags == 0xFF) {
            nulls.append(store.size());
            continue;
        }
        VarDefInfo d = VarDefInfo();
        if (flags & 0x40 && !store.isEmpty()) {
            // A near-duplicate of the previous definition: one field changed.
            d = store.last();
            switch (in.u8() % 5) {
            case 0: d.hostText = in.text(); break;
            case 1: d.count = in.count(); break;
            case 2: d.stationNo = in.u8(); break;
            case 3: d.addrText = in.text(); break;
            default: d.dataType = in.u8() % 6; break;
            }
        } else {
            d.hostByte0 = in.u8();
            const uint8_t type = in.u8();
            d.dataType = type < 0xC0 ? type % 6 : type;
            d.stationNo = in.u8();
            d.addrText = in.text();
            d.hostText = in.text();
            d.count = flags & 0x20 ? in.i32() : in.count();
        }
        store.append(d);
    }
    // Past the 1024 limit of the other lists: distinct word reads.
    if ((setup & 0xF8) == 0x28) {
        const int extra = 1000 + in.u8();
        for (int i = 0; i < extra; ++i) {
            VarDefInfo d = VarDefInfo();
            d.dataType = 1 + i % 5;
            d.addrText = QString::number(i, 16);
            d.count = 1;
            store.append(d);
        }
    }
    QList<VarDefInfo *> defs;
    for (int i = 0; i < store.size(); ++i) {
        while (!nulls.isEmpty() && nulls.first() == i) {
            defs.append(0);
            nulls.removeFirst();
        }
        defs.append(&store[i]);
    }
    if ((setup & 0x18) == 0x10)
        defs.clear();

    com.finishFlag = 1;
    const int passBefore = driver.passCount();
    const QList<VarInfo> expected = model(defs, com);
    const int made = driver.reCreatReadVarList(defs);
    checkList(driver, expected, made);
    if (defs.isEmpty()) {
        FUZZ_CHECK(com.finishFlag == 1 && driver.passCount() == passBefore);
    } else {
        FUZZ_CHECK(com.finishFlag == 0 && driver.passCount() == 0);
    }
    checkList(driver, expected, driver.reCreatReadVarList(defs));

    if (open) {
        // The frame built before the rebuild is answered afterwards and
        // reported as the read it was; the new list loses no entry and
        // begins at its first.
        FUZZ_CHECK(driver.comCommunication() == open);
        const QByteArray reply = FuzzReplies::good(*open, in.bytes(2));
        const ResultInfo *r = driver.dataCom(reply, reply.size());
        FUZZ_CHECK(r->resultCode == 1 && driver.readList().size() == expected.size());
        FUZZ_CHECK(r->listKind == ListCyclic && r->regAddr == 0x10 && r->stationNo == open->var.stationNo);
        if (!expected.isEmpty())
            FUZZ_CHECK(sameRecord(driver.readList().first(), expected.first()));
    }
    return 0;
}
