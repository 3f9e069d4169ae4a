// Rebuilding the cyclic read list from the host's variable definitions.
#include "varlist/ReadListRebuild.h"
#include "driver/AddressParser.h"
#include "VarInfoTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Def
{
    int dataType;
    int stationNo;
    const char *addrText;
    int count;
    const char *hostText;
};

// The host's records and the list of pointers to them that it hands over.
class HostDefinitions
{
public:
    void add(int dataType, int stationNo, const QString &addrText, int count, const QString &hostText)
    {
        VarDefInfo def = VarDefInfo();
        def.dataType = static_cast<unsigned char>(dataType);
        def.stationNo = static_cast<unsigned char>(stationNo);
        def.addrText = addrText;
        def.hostText = hostText;
        def.count = count;
        m_records.push_back(def);
    }
    void add(const Def &d)
    {
        add(d.dataType, d.stationNo, QString::fromLatin1(d.addrText), d.count, QString::fromLatin1(d.hostText));
    }
    VarDefInfo &at(int i) { return m_records.at(size_t(i)); }
    int size() const { return int(m_records.size()); }
    QList<VarDefInfo *> list()
    {
        QList<VarDefInfo *> pointers;
        for (VarDefInfo &def : m_records)
            pointers.append(&def);
        return pointers;
    }

private:
    std::vector<VarDefInfo> m_records;
};

struct Entry
{
    int stationNo;
    int dataType;
    int regAddr;
    int count;
    const char *hostText;
};

struct RebuildCase
{
    const char *name;
    int multiStation; // the single station number is 9
    std::vector<Def> defs;
    std::vector<Entry> entries;
};

TEST(RebuildReadList, OneEntryPerDistinctValidRead)
{
    const RebuildCase cases[] = {
        {"only the host text differs", 1, {{1, 1, "20", 1, "a"}, {1, 1, "20", 1, "b"}}, {{1, 1, 0x20, 1, "a"}}},
        {"lengths differ",
         1,
         {{1, 1, "20", 2, "a"}, {1, 1, "20", 1, "b"}},
         {{1, 1, 0x20, 2, "a"}, {1, 1, 0x20, 1, "b"}}},
        {"types differ", 1, {{1, 1, "20", 1, "a"}, {3, 1, "20", 1, "b"}}, {{1, 1, 0x20, 1, "a"}, {1, 3, 0x20, 1, "b"}}},
        {"bit areas of one station", 1, {{0, 1, "12", 8, "a"}, {0, 1, "16", 4, "b"}}, {{1, 0, 12, 8, "a"}}},
        {"bits of two stations",
         1,
         {{0, 1, "12", 8, "a"}, {0, 2, "16", 4, "b"}},
         {{1, 0, 12, 8, "a"}, {2, 0, 16, 4, "b"}}},
        {"bits, single station", 0, {{0, 1, "12", 8, "a"}, {0, 2, "16", 4, "b"}}, {{9, 0, 12, 8, "a"}}},
        {"words, single station", 0, {{1, 1, "20", 1, "a"}, {1, 2, "20", 1, "b"}}, {{9, 1, 0x20, 1, "a"}}},
        {"a bit read leaves words alone",
         1,
         {{0, 1, "16", 1, "a"}, {1, 1, "10", 1, "b"}, {0, 1, "12", 1, "c"}},
         {{1, 0, 16, 1, "a"}, {1, 1, 0x10, 1, "b"}}},
        {"invalid texts are skipped",
         1,
         {{1, 1, "XY", 1, "a"}, {0, 1, "3", 1, "b"}, {0, 1, "16", 2, "c"}, {2, 1, "", 2, "d"}},
         {{1, 0, 16, 2, "c"}}},
        {"an invalid bit text does not take the station",
         1,
         {{0, 1, "13", 1, "a"}, {0, 1, "5", 1, "b"}},
         {{1, 0, 5, 1, "b"}}},
        {"host order kept",
         1,
         {{2, 1, "30", 2, "a"}, {1, 1, "10", 1, "b"}, {2, 1, "30", 2, "c"}, {1, 1, "8", 1, "d"}},
         {{1, 2, 0x30, 2, "a"}, {1, 1, 0x10, 1, "b"}, {1, 1, 0x8, 1, "d"}}},
        {"nothing valid", 1, {{1, 1, "G", 1, "a"}}, {}},
    };
    for (const RebuildCase &c : cases) {
        SCOPED_TRACE(c.name);
        HostDefinitions defs;
        for (const Def &d : c.defs)
            defs.add(d);
        ComInfo com = makeCom(c.multiStation, 9, 4);
        VarList::ReadList list;

        ASSERT_EQ(int(c.entries.size()), VarList::rebuildReadList(list, defs.list(), com));
        ASSERT_EQ(int(c.entries.size()), list.size());
        for (int i = 0; i < list.size(); ++i) {
            const Entry &e = c.entries[i];
            const VarInfo &v = list.at(i);
            EXPECT_EQ(e.stationNo, v.stationNo) << "entry " << i;
            EXPECT_EQ(e.dataType, v.dataType) << "entry " << i;
            EXPECT_EQ(e.regAddr, v.regAddr) << "entry " << i;
            EXPECT_EQ(e.count, v.count) << "entry " << i;
            EXPECT_EQ(QString::fromLatin1(e.hostText), v.hostText) << "entry " << i;
        }
    }
}

TEST(RebuildReadList, ReplacesTheListWithDriverMadeEntries)
{
    HostDefinitions defs;
    defs.add(5, 200, QString::fromLatin1("1a"), 2, QString::fromLatin1("tank level"));
    QList<VarDefInfo *> pointers = defs.list();
    pointers.prepend(nullptr);
    ComInfo com = makeCom(1, 9, 4);
    com.variant = 3;
    com.linkId = 4;
    VarList::ReadList list;
    list.append(listEntry(1, 1, 1, 1));
    list.append(listEntry(1, 1, 2, 1));

    ASSERT_EQ(1, VarList::rebuildReadList(list, pointers, com));
    VarInfo expected = listEntry(5, 26, 200, 2);
    expected.ownerKind = 0;
    expected.ownerId = -1;
    expected.variant = 3;
    expected.linkId = 4;
    expected.hostText = QString::fromLatin1("tank level");
    expected.addrText = QString::fromLatin1("1a");
    EXPECT_EQ(expected, list.at(0));
}

TEST(RebuildReadList, EmptyHostListEmptiesTheList)
{
    VarList::ReadList list;
    list.append(listEntry(1, 1, 1, 1));
    EXPECT_EQ(0, VarList::rebuildReadList(list, QList<VarDefInfo *>(), makeCom(1, 9, 4)));
    EXPECT_TRUE(list.isEmpty());
}

TEST(RebuildReadList, TakesEveryDistinctReadAndRepeatsItself)
{
    HostDefinitions defs;
    for (int i = 0; i < 3000; ++i)
        defs.add(1 + i % 5, 1, QString::number(i, 16), 1, QString());
    const ComInfo com = makeCom(1, 9, 4);
    VarList::ReadList first;
    VarList::ReadList second;
    second.append(listEntry(1, 1, 1, 1));

    EXPECT_EQ(3000, VarList::rebuildReadList(first, defs.list(), com));
    EXPECT_EQ(3000, VarList::rebuildReadList(second, defs.list(), com));
    EXPECT_EQ(first.toList(), second.toList());
}

// The list a walk over the entries built so far would give.
QList<VarInfo> walkedRebuild(const QList<VarDefInfo *> &defs, const ComInfo &com)
{
    QList<VarInfo> list;
    for (const VarDefInfo *def : defs) {
        const int regAddr = Address::parse(def->dataType, def->addrText);
        if (regAddr < 0)
            continue;
        const int stationNo = com.multiStation ? def->stationNo : com.stationNo;
        bool taken = false;
        for (const VarInfo &e : list) {
            if (def->dataType == 0)
                taken = taken || (e.stationNo == stationNo && e.dataType == 0);
            else
                taken = taken
                    || (e.stationNo == stationNo && e.dataType == def->dataType && e.count == def->count
                        && e.regAddr == regAddr);
        }
        if (taken)
            continue;
        VarInfo entry = listEntry(def->dataType, regAddr, stationNo, def->count);
        entry.ownerKind = 0;
        entry.ownerId = -1;
        entry.variant = com.variant;
        entry.linkId = com.linkId;
        entry.hostText = def->hostText;
        entry.addrText = def->addrText;
        list.append(entry);
    }
    return list;
}

TEST(RebuildReadList, MatchesAWalkOverManyCollidingDefinitions)
{
    const char *const bitTexts[] = {"2", "12", "13", "39", "x"};
    HostDefinitions defs;
    unsigned seed = 12345;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned r = seed >> 8;
        const int dataType = int(r % 7); // 6 is a word type outside the usual set
        const QString text =
            dataType == 0 ? QString::fromLatin1(bitTexts[(r >> 3) % 5]) : QString::number((r >> 3) % 40, 16);
        defs.add(dataType, int((r >> 9) % 4), text, int((r >> 11) % 3), QString::number(i));
    }
    for (int multiStation = 0; multiStation <= 1; ++multiStation) {
        SCOPED_TRACE(testing::Message() << "multiStation " << multiStation);
        ComInfo com = makeCom(multiStation, 2, 4);
        com.variant = 1;
        com.linkId = 6;
        VarList::ReadList list;
        const QList<VarInfo> walked = walkedRebuild(defs.list(), com);
        ASSERT_GT(walked.size(), 20);
        EXPECT_EQ(walked.size(), VarList::rebuildReadList(list, defs.list(), com));
        EXPECT_EQ(walked, list.toList());
    }
}

// A rebuild reuses what it can of the list it replaces (texts, parsed
// addresses); whatever the host changed in between, the result is that of a
// first rebuild.
TEST(RebuildReadList, RebuildsAgainAfterTheHostChangesItsDefinitions)
{
    enum Change {
        Nothing,
        TextEdited,   // the host writes into its string (which detaches from the list's)
        TypeChanged,  // same string, read as another type
        FirstDropped, // every later definition lands one place earlier
        TextsInvalid,
        ListAppended, // the list held appended entries with the same strings and other addresses
        CountChanged, // in the middle: the definitions before it are those of the list
        OneMore,      // a new read at the end
        RepeatAtEnd,  // at the end, a repeat of the first read
        LastDropped,
        Renamed,       // a host text, nothing else
        StationChanged // a station, nothing else
    };
    const struct
    {
        const char *name;
        Change change;
    } cases[] = {
        {"nothing", Nothing},
        {"text edited", TextEdited},
        {"type changed", TypeChanged},
        {"first dropped", FirstDropped},
        {"texts invalid", TextsInvalid},
        {"list appended", ListAppended},
        {"count changed", CountChanged},
        {"one more", OneMore},
        {"repeat at end", RepeatAtEnd},
        {"last dropped", LastDropped},
        {"renamed", Renamed},
        {"station changed", StationChanged},
    };
    // The repeats come last, so that a rebuild of the same definitions meets
    // them after the definitions the list was made from.
    const Def base[] = {
        {1, 1, "10", 1, "a"}, {3, 2, "25", 1, "b"},      {0, 1, "25", 1, "bit"},       {1, 1, "1f", 2, "c"},
        {5, 1, "20", 2, "d"}, {1, 1, "10", 1, "repeat"}, {0, 1, "39", 1, "bit again"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostDefinitions defs;
        for (const Def &d : base)
            defs.add(d);
        const ComInfo com = makeCom(1, 9, 4);
        VarList::ReadList list;
        if (c.change == ListAppended) {
            for (int i = 0; i < defs.size(); ++i) {
                VarInfo v = listEntry(defs.at(i).dataType, 0x999, defs.at(i).stationNo, defs.at(i).count);
                v.addrText = defs.at(i).addrText;
                v.hostText = defs.at(i).hostText;
                list.append(v);
            }
        } else {
            VarList::rebuildReadList(list, defs.list(), com);
        }
        HostDefinitions more; // records that came after the rebuild
        if (c.change == OneMore)
            more.add(5, 3, QString::fromLatin1("40"), 2, QString::fromLatin1("new"));
        if (c.change == RepeatAtEnd)
            more.add(defs.at(0).dataType, defs.at(0).stationNo, defs.at(0).addrText, defs.at(0).count,
                     QString::fromLatin1("repeat at end"));
        QList<VarDefInfo *> pointers = defs.list() + more.list();
        for (int i = 0; i < defs.size(); ++i) {
            VarDefInfo &def = defs.at(i);
            if (c.change == TextEdited)
                def.addrText[0] = QLatin1Char('3');
            else if (c.change == TypeChanged)
                def.dataType = def.dataType == 0 ? 1 : 0;
            else if (c.change == TextsInvalid && i % 2 == 0)
                def.addrText.append(QLatin1Char('G'));
        }
        if (c.change == FirstDropped)
            pointers.removeFirst();
        if (c.change == LastDropped)
            pointers.removeLast();
        if (c.change == CountChanged)
            defs.at(4).count = 1;
        if (c.change == Renamed)
            defs.at(2).hostText = QString::fromLatin1("renamed");
        if (c.change == StationChanged)
            defs.at(3).stationNo = 3;

        const QList<VarInfo> walked = walkedRebuild(pointers, com);
        ASSERT_GT(walked.size(), 1);
        EXPECT_EQ(walked.size(), VarList::rebuildReadList(list, pointers, com));
        EXPECT_EQ(walked, list.toList());
    }
}

} // namespace
