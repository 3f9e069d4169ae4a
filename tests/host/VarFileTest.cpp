// The variables file: good files with their defaults, and every kind of bad
// entry refused with the entry and the reason.
#include "VarFile.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// The same rule as the driver's address parser.
int parseAddress(int selector, const QString &text)
{
    bool ok = false;
    // Any selector other than 0 takes the text as a hexadecimal register: "1A0" gives 416. Text
    // that is not hexadecimal gives -1, and so does a number above 7FFFFFFF, because toInt fails
    // once the value no longer fits an int.
    if (selector != 0) {
        const int v = text.toInt(&ok, 16);
        return ok ? v : -1;
    }
    // Selector 0 is a status bit, written in decimal and allowed only from this list. "13" is a
    // number but not listed, and "0C" is no decimal number, so both give -1. The gaps matter to
    // the count tests: 26 is not a bit, and 39 is the last.
    static const QSet<int> bits = {2, 5, 12, 16, 24, 25, 28, 29, 30, 31, 34, 36, 37, 38, 39};
    const int v = text.toInt(&ok, 10);
    return ok && bits.contains(v) ? v : -1;
}

// Runs the public reader with this file's parseAddress as its callback. The station is the one
// given to entries that name none.
VarFileResult parse(const char *json, int defaultStation = 1)
{
    // A QByteArray made from a bare pointer ends at the first 0 byte, so text with a 0 inside
    // cannot be passed whole this way.
    return parseVarFile(QByteArray(json), defaultStation, parseAddress);
}

// A type may be given by name in either case or by number, and a bit address also as a JSON
// number. Count is in registers for the word types, so a 32-bit type without one defaults to 2,
// which is one value.
TEST(VarFile, ReadsEveryTypeWithItsDefaults)
{
    // The default station is 7 here, not the helper's 1, so that the check below can tell a
    // station handed through from a constant.
    const VarFileResult r = parse(R"({"variables": [
        {"name": "run",      "type": "bit",    "address": "25"},
        {"name": "alarm",    "type": 0,        "address": 12},
        {"name": "counter",  "type": "int16",  "address": "1A0"},
        {"name": "total",    "type": "int32",  "address": "200"},
        {"name": "second",   "type": "INT16W", "address": "10"},
        {"name": "total2",   "type": 4,        "address": "12"},
        {"name": "setpoint", "type": "float",  "address": "300", "count": 4}
    ]})",
                                  7);
    // The loop below indexes r.vars without a check, so a failed parse or a wrong number of
    // entries has to end the test here.
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.vars.size(), 7);
    struct Expect
    {
        const char *name;
        int type;
        int regAddr;
        // The address as text, kept beside the parsed number. For "alarm" the file holds the
        // number 12, and the text is still expected to be "12".
        const char *addrText;
        int count;
    };
    const Expect expected[] = {
        {"run", 0, 25, "25", 1},          {"alarm", 0, 12, "12", 1},    {"counter", 1, 0x1A0, "1A0", 1},
        {"total", 2, 0x200, "200", 2},    {"second", 3, 0x10, "10", 1}, {"total2", 4, 0x12, "12", 2},
        {"setpoint", 5, 0x300, "300", 4},
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(r.vars[i].name, expected[i].name);
        EXPECT_EQ(r.vars[i].dataType, expected[i].type);
        EXPECT_EQ(r.vars[i].regAddr, expected[i].regAddr);
        EXPECT_EQ(r.vars[i].addrText, expected[i].addrText);
        EXPECT_EQ(r.vars[i].count, expected[i].count);
        EXPECT_EQ(r.vars[i].stationNo, 7);
    }
    // Having a station is not enough to set this: all seven entries got theirs from the default,
    // and none named one.
    EXPECT_FALSE(r.anyStation);
}

TEST(VarFile, AStationOnAnyEntryMeansMultiStation)
{
    // Both entries have the same type and address. The first names station 3 and the second falls
    // back to the default, 1. One named station sets the flag for the whole file, while hasStation
    // still tells the two entries apart.
    const VarFileResult r = parse(R"({"variables": [
        {"name": "a", "type": "int16", "address": "1", "station": 3},
        {"name": "b", "type": "int16", "address": "1"}]})",
                                  1);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.anyStation);
    EXPECT_EQ(r.vars[0].stationNo, 3);
    EXPECT_TRUE(r.vars[0].hasStation);
    EXPECT_EQ(r.vars[1].stationNo, 1);
    EXPECT_FALSE(r.vars[1].hasStation);
}

TEST(VarFile, ReadsUnitsScalingFormatsAndDescriptions)
{
    // Three cases of look: one scaled with no format, one with its own format, and one with
    // neither. The format passed to view() stands for the run's default.
    const VarFileResult r = parse(R"({"variables": [
        {"name": "temp", "type": "int16", "address": "1", "unit": "°C", "scale": 0.1, "offset": -40,
         "description": "boiler flow temperature"},
        {"name": "flags", "type": "int16", "address": "2", "format": "hex"},
        {"name": "plain", "type": "int32", "address": "4"}]})");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const PollVar &temp = r.vars[0];
    EXPECT_EQ(temp.unit(), QString("°C"));
    EXPECT_DOUBLE_EQ(temp.scale(), 0.1);
    EXPECT_DOUBLE_EQ(temp.offset(), -40);
    EXPECT_EQ(temp.description(), "boiler flow temperature");
    // No "format" field was given, so the entry has no format of its own and view() has to settle
    // one from its argument and the scaling.
    EXPECT_FALSE(temp.hasFormat());
    // --format hex is the default, but a scaled value stays decimal.
    EXPECT_EQ(temp.view(ValueFormat::Hex).format, ValueFormat::Dec);
    // The decimals follow from the scale: steps of 0.1 need one place.
    EXPECT_EQ(temp.view(ValueFormat::Hex).decimals, 1);
    // The entry's own "hex" wins over the format passed in. The next entry has no format and no
    // scaling, so it takes the one passed.
    EXPECT_EQ(r.vars[1].view(ValueFormat::Unsigned).format, ValueFormat::Hex);
    EXPECT_EQ(r.vars[2].view(ValueFormat::Unsigned).format, ValueFormat::Unsigned);
    EXPECT_FALSE(r.vars[2].scaled());
}

// Equal, nearly equal and default looks stand side by side, so a field carried over from the entry
// before shows up as a wrong value.
TEST(VarFile, NeighboursWithTheSameLookEachKeepTheirOwn)
{
    struct Case
    {
        // Pasted into the JSON as it stands, so it begins with a comma or is empty.
        const char *extra; // the entry's fields after its address
        const char *unit;
        double scale;
        double offset;
    };
    // Entries 1 and 2 are identical. Entry 4 sets offset 0 right after an entry with -40. Entry 5
    // spells out default values, which differs from entry 6 only in that its unit is present but
    // empty.
    const Case cases[] = {
        {"", "", 1, 0},
        {R"(, "unit": "bar", "scale": 0.1)", "bar", 0.1, 0},
        {R"(, "unit": "bar", "scale": 0.1)", "bar", 0.1, 0},
        {R"(, "unit": "bar", "scale": 0.1, "offset": -40)", "bar", 0.1, -40},
        {R"(, "unit": "bar", "scale": 0.1, "offset": 0)", "bar", 0.1, 0},
        {R"(, "unit": "", "scale": 1)", "", 1, 0},
        {"", "", 1, 0},
    };
    QByteArray json = R"({"variables": [)";
    // Each entry uses its index as name and address, which keeps both unique. The extra fields go
    // in with the last arg(), after the other markers are filled.
    for (int i = 0; i < int(sizeof cases / sizeof cases[0]); ++i)
        json += QString(R"(%1{"name": "v%2", "type": "int16", "address": "%2"%3})")
                    .arg(i ? ", " : "")
                    .arg(i)
                    .arg(cases[i].extra)
                    .toUtf8();
    json += "]}";
    // The same text goes through both readers, parseVarFile and parseVarFileAtOnce, which must
    // agree on each look.
    for (bool atOnce : {false, true}) {
        VarFileResult r = atOnce ? parseVarFileAtOnce(json, 1, parseAddress) : parse(json.constData());
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        for (int i = 0; i < r.vars.size(); ++i) {
            const PollVar &v = r.vars.at(i);
            SCOPED_TRACE(testing::Message() << "entry " << i << (atOnce ? " at once" : ""));
            EXPECT_EQ(v.unit(), QString(cases[i].unit));
            // A null unit means the field was absent, and an empty one that the file said "".
            // Comparing the text alone would not tell them apart, since a null QString equals an
            // empty one.
            EXPECT_EQ(v.unit().isNull(), QByteArray(cases[i].extra).indexOf("unit") < 0);
            EXPECT_EQ(v.scale(), cases[i].scale);
            EXPECT_EQ(v.offset(), cases[i].offset);
        }
        // A change to one is not seen by its neighbour.
        r.vars[1].look().unit = "kPa";
        // Entries 1 and 2 were read from the same fields. If they share one look in memory,
        // writing through look() has to give entry 1 its own copy first, or entry 2 would turn to
        // "kPa" as well.
        EXPECT_EQ(r.vars[1].unit(), QString("kPa"));
        EXPECT_EQ(r.vars[2].unit(), QString("bar"));
    }
}

// Each row breaks one rule. Entries are counted from 1 in the messages, and the name is added in
// brackets where the entry has one.
TEST(VarFile, RefusesBadEntriesNamingEntryAndReason)
{
    struct Case
    {
        const char *json;
        // A part of the message, not the whole: rows that share a check can use a short piece,
        // while others pin the entry number and name too.
        const char *mustContain;
    };
    // The range rows go by where the last value starts. From 7FFFFFFE, four int16 values end at
    // 80000001, but count 4 of int32 is two values, at 7FFFFFFE and 80000000. A clash between "t"
    // and "t[0]" is reported against the bracketed name whichever of the two comes first, so it
    // cannot be settled until later entries are known.
    const Case cases[] = {
        {R"({"variables": [{"name": "a", "type": "double", "address": "1"}]})",
         "entry 1 (\"a\"): unknown type \"double\""},
        {R"({"variables": [{"name": "a", "type": 6, "address": "1"}]})", "unknown type"},
        {R"({"variables": [{"name": "a", "type": 1.5, "address": "1"}]})", "unknown type"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1"},
                           {"name": "b", "type": "int16", "address": "XYZ"}]})",
         "entry 2 (\"b\"): bad address \"XYZ\""},
        {R"({"variables": [{"name": "a", "type": "int16", "address": 100}]})", "bad address"},
        {R"({"variables": [{"name": "a", "type": "bit", "address": "13"}]})", "not a status bit number"},
        {R"({"variables": [{"name": "a", "type": "bit", "address": "0C"}]})", "not a status bit number"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1"},
                           {"name": "a", "type": "int32", "address": "2"}]})",
         "entry 2 (\"a\"): duplicate name"},
        {R"({"variables": [{"type": "int16", "address": "1"}]})", "entry 1: missing field \"name\""},
        {R"({"variables": [{"name": "a", "address": "1"}]})", "missing field \"type\""},
        {R"({"variables": [{"name": "a", "type": "int16"}]})", "missing field \"address\""},
        {R"({"variables": [{"name": "", "type": "int16", "address": "1"}]})", "non-empty"},
        {R"({"variables": [{"name": "a=b", "type": "int16", "address": "1"}]})", "cannot contain"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "adress": "2"}]})",
         "unknown field \"adress\""},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "station": 256}]})", "bad station"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "count": 0}]})", "bad count"},
        {R"({"variables": [{"name": "a", "type": "float", "address": "1", "count": 3}]})", "must be even"},
        {R"({"variables": [{"name": "a", "type": "bit", "address": "25", "count": 3}]})",
         "the 3 bits from 25 run into 26, which is not a status bit number"},
        {R"({"variables": [{"name": "a", "type": "bit", "address": "39", "count": 2}]})", "run into 40"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "7FFFFFFE", "count": 4}]})",
         "its last value would lie at 80000001, which is not a register address"},
        {R"({"variables": [{"name": "a", "type": "int32", "address": "7FFFFFFE", "count": 4}]})", "at 80000000"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "scale": 0}]})", "bad scale"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "scale": "0.1"}]})", "bad scale"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "offset": "x"}]})", "bad offset"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "unit": 5}]})", "bad unit"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "format": "oct"}]})", "bad format"},
        {R"({"variables": [{"name": "a", "type": "bit", "address": "25", "scale": 2}]})", "bit cannot be scaled"},
        {R"({"variables": [{"name": "a", "type": "float", "address": "1", "format": "hex"}]})", "integer types only"},
        {R"({"variables": [{"name": "a", "type": "int16", "address": "1", "format": "bin", "offset": 1}]})",
         "raw bits"},
        {R"({"variables": [{"name": "arr", "type": "int16", "address": "1", "count": 2},
                           {"name": "arr[1]", "type": "int16", "address": "9"}]})",
         "entry 2 (\"arr[1]\"): the name of value 1 of \"arr\" (entry 1)"},
        {R"({"variables": [{"name": "t[0]", "type": "float", "address": "9"},
                           {"name": "t", "type": "float", "address": "1", "count": 4}]})",
         "entry 1 (\"t[0]\"): the name of value 0 of \"t\" (entry 2)"},
        {R"({"variables": ["a"]})", "entry 1: not an object"},
        {R"({"variables": []})", "empty"},
        {R"({"vars": []})", "missing list \"variables\""},
        {R"([1, 2])", "must hold an object"},
        {"{\"variables\": [\n  {\"name\": \"a\",,}]}", "not valid JSON at line 2"},
        // UTF-16 as an editor saves "Unicode" text (only the start of it: a 0 ends the text here).
        {"\xFF\xFE{", "the file is UTF-16 text; save it as UTF-8"},
        {"\xFE\xFF", "the file is UTF-16 text; save it as UTF-8"},
    };
    // A row that fails does not stop the others, and the trace prints its JSON, since the rows
    // have no names.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const VarFileResult r = parse(c.json);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(c.mustContain)) << r.error.toStdString();
    }
}

// Up to the last status bit or register; and a name with brackets that
// names no value of another variable.
TEST(VarFile, ACountMayReachTheLastStatusBitOrRegister)
{
    // "relays" covers bits 28 to 31 and "lamps" 36 to 39. "top" is accepted although its second
    // register would lie past 7FFFFFFF, as only the start of a value is bounded. It holds one
    // value, so "top[0]" is free. "words" has values 0 and 1, so "words[2]" is free too, and
    // "words[01]" is not how value 1 is written.
    const VarFileResult r = parse(R"({"variables": [
        {"name": "relays", "type": "bit",   "address": "28",       "count": 4},
        {"name": "lamps",  "type": "bit",   "address": "36",       "count": 4},
        {"name": "words",  "type": "int16", "address": "7FFFFFFE", "count": 2},
        {"name": "top",    "type": "int32", "address": "7FFFFFFF"},
        {"name": "top[0]", "type": "int16", "address": "1"},
        {"name": "words[2]", "type": "int16", "address": "2"},
        {"name": "words[01]", "type": "int16", "address": "3"}
    ]})");
    EXPECT_TRUE(r.ok) << r.error.toStdString();
}

// 2,048 entries of 1,024 values are as many as a run takes; one more is
// refused, named, read entry by entry or as one document.
TEST(VarFile, RefusesAFileOfMoreValuesThanARunTakes)
{
    // 2,048 times 1,024 is 2,097,152, exactly the limit, so the first round must pass and the
    // second must fail on its last entry.
    for (const int entries : {2048, 2049}) {
        QByteArray json = R"({"variables": [)";
        // Each entry starts where the one before ends, with the address in hexadecimal: entry v1
        // is at 400. Names and addresses stay unique, which leaves the total as the only thing to
        // refuse.
        for (int i = 0; i < entries; ++i)
            json += QString(R"(%1{"name": "v%2", "type": "int16", "address": "%3", "count": 1024})")
                        .arg(i > 0 ? "," : "")
                        .arg(i)
                        .arg(i * 1024, 0, 16)
                        .toUtf8();
        json += "]}";
        const VarFileResult byEntry = parseVarFile(json, 1, parseAddress);
        const VarFileResult whole = parseVarFileAtOnce(json, 1, parseAddress);
        EXPECT_EQ(byEntry.ok, entries == 2048) << byEntry.error.toStdString();
        EXPECT_EQ(whole.ok, entries == 2048) << whole.error.toStdString();
        // Names count from 0 and entries from 1, hence "v2048" in entry 2049. The second reader
        // must give the very same text.
        if (entries == 2049) {
            EXPECT_EQ(byEntry.error,
                      "entry 2049 (\"v2048\"): the file comes to more than 2097152 values, the most one run polls");
            EXPECT_EQ(whole.error, byEntry.error);
        }
    }
}

TEST(VarFile, TypeNamesRoundTrip)
{
    // Goes from number to name and back, so the two mappings have to change together when a type
    // is added; the upper bound here has to grow as well.
    for (int t = 0; t <= 5; ++t)
        EXPECT_EQ(dataTypeFromName(dataTypeName(t)), t);
    EXPECT_EQ(dataTypeFromName("double"), -1);
}

TEST(VarFile, MissingFileIsReported)
{
    // Only the start of the message is checked. What follows the path is left open.
    const VarFileResult r = loadVarFile("/nonexistent/vars.json", 1, parseAddress);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.startsWith("cannot read /nonexistent/vars.json")) << r.error.toStdString();
}

// Refused before a byte is read: a device that never ends, a FIFO that would
// block, a directory, and a file above the cap.
TEST(VarFile, OnlyARegularFileOfBoundedSizeIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo");
    // Nobody opens this FIFO for writing, so a plain open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString big = dir.filePath("big.json");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte above the cap is the smallest size that must be refused.
    ASSERT_TRUE(f.resize(VarFileMaxBytes + 1)); // sparse: no disk space taken
    f.close();
    struct Case
    {
        QString path;
        const char *error;
    };
    // The first three exist and can be opened, so a check that the path exists would let them
    // through; it is the kind of file that counts.
    const Case cases[] = {
        {"/dev/zero", "is not a regular file"},
        {fifo, "is not a regular file"},
        {dir.path(), "is not a regular file"},
        {big, "is larger than 64 MB"},
    };
    for (const Case &c : cases) {
        const VarFileResult r = loadVarFile(c.path, 1, parseAddress);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(c.error)) << r.error.toStdString();
    }
}

TEST(VarFile, VariantAWordAddressesEndAtFFFF)
{
    // "low" sits on the last 16-bit address. "pair" takes FFFE and FFFF and still fits. "bit" is a
    // status bit, not a word address, so the limit does not concern it. "far" is one past the end.
    const VarFileResult r = parse(R"({"variables": [
        {"name": "low",  "type": "int16", "address": "FFFF"},
        {"name": "pair", "type": "int32", "address": "FFFE"},
        {"name": "bit",  "type": "bit",   "address": "36"},
        {"name": "far",  "type": "int16", "address": "10000"}
    ]})");
    // The parser accepts all four, because the limit depends on the variant. That is checked
    // afterwards by wordAddressError, which returns an empty text when nothing is wrong.
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(wordAddressError(r.vars, 1).isEmpty()); // variant B carries 32 bits
    const QString error = wordAddressError(r.vars, 0);
    EXPECT_TRUE(error.contains("entry 4 (\"far\")")) << error.toStdString();
    EXPECT_TRUE(error.contains("above FFFF")) << error.toStdString();
    const VarFileResult spill =
        parse(R"({"variables": [{"name": "list", "type": "int32", "address": "FFFE", "count": 4}]})");
    // The start address fits, but count 4 of int32 is two values, at FFFE and 10000, and the
    // second is out of range. A check of start addresses alone would miss it.
    ASSERT_TRUE(spill.ok);
    EXPECT_TRUE(wordAddressError(spill.vars, 0).contains("\"list\"")) << wordAddressError(spill.vars, 0).toStdString();
}

} // namespace

// Reading entry by entry gives what one parse of the whole document gives:
// the same variables, or the same error word for word, on odd but valid
// files and on broken ones, and on random damage to a good file.
// A file an editor began with a byte order mark is read entry by entry as
// any other; held as one document, a file of a million entries takes twice
// the memory at its peak.
TEST(VarFile, AByteOrderMarkIsReadEntryByEntry)
{
    const QByteArray body = R"({"variables": [{"name": "a", "type": "int16", "address": "10"}]})";
    // The same document without and with the three bytes of the UTF-8 mark, so a difference can
    // only come from the mark.
    for (const QByteArray &json : {body, "\xEF\xBB\xBF" + body}) {
        VarFileResult r;
        // The entry reader is called directly because its return value tells whether it handled
        // the text. A good result from parseVarFile would not show which way the file was read.
        EXPECT_TRUE(parseVarFileByEntry(json, 1, parseAddress, &r)) << json.toStdString();
        ASSERT_EQ(r.vars.size(), 1);
        EXPECT_EQ(r.vars.at(0).name, "a");
        EXPECT_TRUE(parseVarFile(json, 1, parseAddress).ok);
    }
}

// The whole-document reader serves as the reference: the test states no expected result for a
// text, only that both readers give the same one. So a text may be added without working out its
// outcome.
TEST(VarFile, EntryByEntryAgreesWithTheWholeDocument)
{
    // An ASSERT in a lambda leaves only the lambda, so one text that disagrees does not keep the
    // later ones from being tried. The sizes are asserted before the loop, which indexes both
    // lists.
    const auto same = [](const QByteArray &json) {
        const VarFileResult a = parseVarFile(json, 3, parseAddress);
        const VarFileResult b = parseVarFileAtOnce(json, 3, parseAddress);
        // Cut to 300 bytes to keep failure output readable; the deeply nested text alone is over
        // 4,000 bytes.
        const std::string text = json.left(300).toStdString();
        ASSERT_EQ(a.ok, b.ok) << text;
        EXPECT_EQ(a.error, b.error) << text;
        EXPECT_EQ(a.anyStation, b.anyStation) << text;
        ASSERT_EQ(a.vars.size(), b.vars.size()) << text;
        for (int i = 0; i < a.vars.size(); ++i) {
            const PollVar &x = a.vars.at(i);
            const PollVar &y = b.vars.at(i);
            EXPECT_TRUE(x.name == y.name && x.dataType == y.dataType && x.stationNo == y.stationNo
                        && x.hasStation == y.hasStation && x.addrText == y.addrText && x.regAddr == y.regAddr
                        && x.count == y.count && x.unit() == y.unit() && x.scale() == y.scale()
                        && x.offset() == y.offset() && x.hasFormat() == y.hasFormat() && x.format() == y.format()
                        && x.description() == y.description())
                << text << " entry " << i;
        }
    };
    const char *const cases[] = {
        R"({"variables": [{"name": "a", "type": "int16", "address": "10"}]})",
        " \r\n\t{ \"variables\" :\n[ {\"name\":\"a\",\"type\":\"bit\",\"address\":25} , {\"name\":\"b\",\"type\":1,"
        "\"address\":\"11\",\"station\":4} ] } \n",
        R"({"title": {"x": [1, 2, {"y": "}]"}]}, "n": -1.5e3, "t": true, "z": null, "s": "a\"b",
            "variables": [{"name": "a\u00e9\"", "type": "int16", "address": "10", "unit": "\u00b0C",
                           "comment": [[["]"]]], "scale": 0.5, "offset": -2, "description": " tank "}], "after": []})",
        R"({"variables": [{"name": "a", "type": "int16", "address": "10", "type": "bit"}]})",
        R"({"variables": [{"name": "a", "type": "int16", "address": "10"}], "variables": []})",
        R"({"variables": 1, "variables": [{"name": "a", "type": "int16", "address": "10"}]})",
        R"({"variables": [{"name": "a", "type": "int16", "address": "10"}]} x)",
        R"({"variables": [{"name": "a", "type": "int16", "address": "10"}],})",
        R"({"variables": [{"name": "a", "type": "int16", "address": "10"},]})",
        R"({"variables": [{"name": "a", "type": "int16", "address": "zz"}, {"name": "b", "type": }]})",
        R"({"variables": [{"name": "a", "type": "int16", "address": "10"}, {"name": "a", "type": "int16",
            "address": "11"}]})",
        R"({"variables": [7]})",
        R"({"variables": []})",
        R"({"variables": {}})",
        R"({"vari\u0061bles": [{"name": "a", "type": "int16", "address": "10"}]})",
        R"({"x": [1, 2}, "variables": [{"name": "a", "type": "int16", "address": "10"}]})",
        R"({"x": 01, "variables": [{"name": "a", "type": "int16", "address": "10"}]})",
        "\xef\xbb\xbf{\"variables\": [{\"name\": \"a\", \"type\": \"int16\", \"address\": \"10\"}]}",
        R"([{"name": "a", "type": "int16", "address": "10"}])",
        "",
        "{\"variables\": [{\"name\": \"a\", \"type\": \"int16\", \"address\": \"10\", \"unit\": \"a\tb\"}]}",
    };
    for (const char *c : cases)
        same(QByteArray(c));
    // Deep nesting inside a field the checks let pass.
    same("{\"variables\": [{\"name\": \"a\", \"type\": \"int16\", \"address\": \"10\", \"comment\": "
         + QByteArray(2000, '[') + QByteArray(2000, ']') + "}]}");

    // Random damage: a byte dropped, doubled or replaced by one that means
    // something to a parser.
    const QByteArray good = R"({"top": {"a": [1, "x"]}, "variables": [
        {"name": "run", "type": "bit", "address": "25", "station": 2},
        {"name": "level", "type": "int16", "address": "1A0", "unit": "mm", "scale": 0.1, "format": "dec"},
        {"name": "flow", "type": "float", "address": "300", "count": 4, "description": "in \"line\" 2"}
    ], "end": null})";
    // Sixteen characters and the closing 0. The backslash is a single one, followed by the digit
    // 0.
    const char marks[] = "{}[]\",: \\0a1-.e\n";
    // A fixed seed makes each run damage the text in the same way, so a failure comes back on the
    // next run.
    quint32 seed = 12345;
    // Gives a number from 0 to n - 1; n must not be 0. The multiplication wraps at 32 bits, which
    // is well defined for unsigned values. The low bits of such a generator repeat quickly, so the
    // lowest 8 are dropped. The first step turns 12345 into 3554416254, shifted to 13884438, so
    // next(2) gives 0.
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<quint32>(n));
    };
    // The undamaged text goes first: if the readers disagree here, the rounds below say nothing
    // about damage.
    same(good);
    for (int round = 0; round < 3000; ++round) {
        // A fresh copy for each round, so damage does not pile up and the text stays close to
        // valid.
        QByteArray damaged = good;
        // One or two changes a round. The position is drawn anew each time from the current size,
        // which the change before may have altered by one.
        for (int k = 1 + next(2); k > 0; --k) {
            const int at = next(damaged.size());
            switch (next(3)) {
            case 0: damaged.remove(at, 1); break;
            case 1: damaged.insert(at, damaged.at(at)); break;
            // The size of marks counts its closing 0, so 1 is taken off to keep that byte from
            // being drawn.
            default: damaged[at] = marks[next(int(sizeof marks) - 1)]; break;
            }
        }
        same(damaged);
    }
}
