// The command line: defaults, every setting, and bad values refused.
#include "PollOptions.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

OptionsResult parse(const QStringList &args)
{
    return parsePollOptions(QStringList{"corvalin-poll"} + args);
}

TEST(PollOptions, DefaultsNeedOnlyTheVariablesFile)
{
    const OptionsResult r = parse({"vars.json"});
    ASSERT_EQ(r.status, OptionsResult::Run) << r.error.toStdString();
    const PollOptions &o = r.options;
    EXPECT_EQ(o.varsFile, "vars.json");
    EXPECT_TRUE(o.port.isEmpty());
    EXPECT_EQ(o.baud, 9600);
    EXPECT_EQ(o.parity, 'N');
    EXPECT_EQ(o.timeoutMs, 200);
    EXPECT_EQ(o.blockLen, 16);
    EXPECT_EQ(o.stationNo, 1);
    EXPECT_EQ(o.retryLimit, 2);
    EXPECT_EQ(o.variant, 0);
    EXPECT_EQ(o.linkId, 0);
    EXPECT_FALSE(o.multiStation);
    EXPECT_EQ(o.durationSec, 0);
    EXPECT_EQ(o.rateMs, 0);
    EXPECT_EQ(o.scans, 0);
    EXPECT_EQ(o.format, ValueFormat::Dec);
    EXPECT_FALSE(o.isoTimestamps);
    EXPECT_TRUE(o.csvFile.isEmpty());
    EXPECT_FALSE(o.rs485);
    EXPECT_EQ(o.writeEverySec, 0);
}

TEST(PollOptions, ReadsTheCommissioningSettings)
{
    const OptionsResult r = parse({"v.json",
                                   "--rate",
                                   "500",
                                   "--scans",
                                   "3",
                                   "--format",
                                   "hex",
                                   "--timestamps",
                                   "iso",
                                   "--csv",
                                   "log.csv",
                                   "--stats-every",
                                   "60",
                                   "--rs485",
                                   "--rts-delay-before",
                                   "2",
                                   "--rts-delay-after",
                                   "3",
                                   "--write",
                                   "a=1",
                                   "--write-every",
                                   "2.5"});
    ASSERT_EQ(r.status, OptionsResult::Run) << r.error.toStdString();
    const PollOptions &o = r.options;
    EXPECT_EQ(o.rateMs, 500);
    EXPECT_EQ(o.scans, 3);
    EXPECT_EQ(o.format, ValueFormat::Hex);
    EXPECT_TRUE(o.isoTimestamps);
    EXPECT_EQ(o.csvFile, "log.csv");
    EXPECT_EQ(o.statsEverySec, 60);
    EXPECT_TRUE(o.rs485);
    EXPECT_EQ(o.rtsDelayBeforeMs, 2);
    EXPECT_EQ(o.rtsDelayAfterMs, 3);
    EXPECT_EQ(o.writeEverySec, 2.5);
}

TEST(PollOptions, ReadsEverySetting)
{
    const OptionsResult r = parse({"--vars",     "v.json",      "--port",
                                   "/dev/pts/3", "--baud",      "19200",
                                   "--parity",   "even",        "--data-bits",
                                   "7",          "--stop-bits", "2",
                                   "--timeout",  "50",          "--block",
                                   "4",          "--station",   "12",
                                   "--retries",  "0",           "--multi-station",
                                   "--variant",  "b",           "--link-id",
                                   "-3",         "--write",     "a=1",
                                   "--write",    " b = -2.5 ",  "--write-at",
                                   "1.5",        "--once",      "c",
                                   "--duration", "10",          "--json",
                                   "--trace",    "--sim-args",  "--seed 7 --name \"x y\"",
                                   "--http",     "127.0.0.1:0", "--http-writes"});
    ASSERT_EQ(r.status, OptionsResult::Run) << r.error.toStdString();
    const PollOptions &o = r.options;
    EXPECT_EQ(o.varsFile, "v.json");
    EXPECT_EQ(o.port, "/dev/pts/3");
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.parity, 'E');
    EXPECT_EQ(o.dataBits, 7);
    EXPECT_EQ(o.stopBits, "2");
    EXPECT_EQ(o.timeoutMs, 50);
    EXPECT_EQ(o.blockLen, 4);
    EXPECT_EQ(o.stationNo, 12);
    EXPECT_EQ(o.retryLimit, 0);
    EXPECT_TRUE(o.multiStation);
    EXPECT_EQ(o.variant, 1);
    EXPECT_EQ(o.linkId, -3);
    ASSERT_EQ(o.writes.size(), 2);
    EXPECT_EQ(o.writes[1].first, "b");
    EXPECT_EQ(o.writes[1].second, "-2.5");
    EXPECT_EQ(o.writeAtSec, 1.5);
    EXPECT_EQ(o.onces, QStringList{"c"});
    EXPECT_EQ(o.durationSec, 10);
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.trace);
    EXPECT_EQ(o.simArgs, (QStringList{"--seed", "7", "--name", "x y"}));
    // As a shell splits them: single quotes too, and backslashes.
    const struct
    {
        const char *text;
        QStringList words;
    } splits[] = {
        {"--init '/tmp/my values.json' --seed 7", {"--init", "/tmp/my values.json", "--seed", "7"}},
        {"--init /tmp/my\\ values.json", {"--init", "/tmp/my values.json"}},
        {"--name \"a \\\"b\\\" c\" '' x'y'\"z\"", {"--name", "a \"b\" c", "", "xyz"}},
        {"  \t", {}},
    };
    for (const auto &c : splits) {
        const OptionsResult s = parse({"v.json", "--sim-args", c.text});
        ASSERT_EQ(s.status, OptionsResult::Run) << c.text << ": " << s.error.toStdString();
        EXPECT_EQ(s.options.simArgs, c.words) << c.text;
    }
    EXPECT_EQ(o.http, "127.0.0.1:0");
    EXPECT_TRUE(o.httpWrites);
}

TEST(PollOptions, RefusesBadOptionsAndValues)
{
    const QList<QStringList> cases = {
        {}, // no variables file
        {"a.json", "b.json"},
        {"a.json", "--vars", "b.json"},
        {"a.json", "--bogus"},
        {"a.json", "--baud"}, // value missing
        {"a.json", "--baud", "fast"},
        {"a.json", "--baud", "0"},
        {"a.json", "--parity", "mark"},
        {"a.json", "--data-bits", "9"},
        {"a.json", "--stop-bits", "3"},
        {"a.json", "--timeout", "0"},
        {"a.json", "--block", "0"},
        {"a.json", "--station", "256"},
        {"a.json", "--retries", "-1"},
        {"a.json", "--variant", "C"},
        {"a.json", "--write", "novalue"},
        {"a.json", "--write", "=1"},
        {"a.json", "--write", "a="},
        {"a.json", "--write", "a=1", "--write", "a=2"},
        {"a.json", "--write-at", "-1"},
        {"a.json", "--duration", "soon"},
        {"a.json", "--duration", "0.0004"}, // 0 ms: no limit at all
        {"a.json", "--json", "--plain"},
        {"a.json", "--rate", "0"},
        {"a.json", "--scans", "0"},
        {"a.json", "--format", "oct"},
        {"a.json", "--timestamps", "local"},
        {"a.json", "--csv", ""},
        {"a.json", "--driver", ""}, // an unset variable: not the default quietly
        {"a.json", "--sim", " "},
        {"a.json", "--stats-every", "0"},
        {"a.json", "--reopen", "--port", "/dev/pts/3"}, // its number may come back as another line
        {"a.json", "--reopen", "--port", "pts/3"},
        {"a.json", "--rts-delay-before", "5"}, // without --rs485
        {"a.json", "--rs485", "--rts-delay-after", "-1"},
        {"a.json", "--write-every", "1"}, // without --write
        {"a.json", "--write", "a=1", "--write-every", "0"},
        {"a.json", "--port", ""}, // not "start the simulator"
        {"a.json", "--port", " "},
        {"a.json", "--max-loss", "101"},
        {"a.json", "--max-loss", "some"},
        {"a.json", "--http", ""},
        {"a.json", "--http-writes"},                        // without --http
        {"a.json", "--once-at", "3"},                       // without --once
        {"a.json", "--write-at", "3"},                      // without --write
        {"a.json", "--stop-bits", "1.5"},                   // with 8 data bits: the port would use 2
        {"a.json", "--sim-args", "--init \"/tmp/a b.json"}, // a quote not closed
        {"a.json", "--sim-args", "--init '/tmp/a b.json"},
        {"a.json", "--sim-args", "--seed 7\\"},
    };
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const OptionsResult r = parse(args);
        EXPECT_EQ(r.status, OptionsResult::Error);
        EXPECT_FALSE(r.error.isEmpty());
        // The message names the option it is about.
        if (args.size() == 3 && args[1].startsWith("--")) {
            EXPECT_TRUE(r.error.contains(args[1].mid(2))) << r.error.toStdString();
        }
    }
}

// A time out of range is refused with the range it must lie in; above 10^7 s
// the message said "0 or more", and below a millisecond "more than 0", of
// values that were both.
TEST(PollOptions, ATimeOutOfRangeIsRefusedWithItsRange)
{
    const struct
    {
        QStringList args;
        const char *error;
    } cases[] = {
        {{"a.json", "--duration", "31536000"}, "bad value \"31536000\" for --duration (seconds, from 0 to 10000000)"},
        {{"a.json", "--link-window", "-1"}, "bad value \"-1\" for --link-window (seconds, from 0 to 10000000)"},
        {{"a.json", "--stats-every", "0.0005"},
         "bad value \"0.0005\" for --stats-every (seconds, from 0.001 to 10000000)"},
        {{"a.json", "--write", "a=1", "--write-every", "2e7"},
         "bad value \"2e7\" for --write-every (seconds, from 0.001 to 10000000)"},
        {{"a.json", "--duration", "0.0004"},
         "bad value \"0.0004\" for --duration (seconds: 0 for no limit, else 0.001 to 10000000)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const OptionsResult r = parse(c.args);
        EXPECT_EQ(r.status, OptionsResult::Error);
        EXPECT_EQ(r.error.toStdString(), c.error);
    }
    EXPECT_EQ(parse({"a.json", "--duration", "10000000"}).status, OptionsResult::Run);
}

TEST(PollOptions, TakesOneAndAHalfStopBitsWithFiveDataBits)
{
    const OptionsResult r = parse({"a.json", "--data-bits", "5", "--stop-bits", "1.5"});
    ASSERT_EQ(r.status, OptionsResult::Run) << r.error.toStdString();
    EXPECT_EQ(r.options.stopBits, "1.5");
}

TEST(PollOptions, TheDefaultReplyTimeoutLeavesASlowLineItsTimeOnTheWire)
{
    // A word read of variant A: 8 bytes out, 15 back. At 1200 baud they take
    // 192 ms, and the default 200 ms cut nearly every reply short ("wrong
    // reply length", 80% loss).
    struct Case
    {
        QStringList args;
        int timeoutMs;
    };
    const QList<Case> cases = {
        {{"--baud", "115200"}, 200},
        {{"--baud", "2400"}, 200},
        {{"--baud", "1200"}, 292},
        {{"--baud", "1200", "--parity", "even", "--stop-bits", "2"}, 330},
        {{"--baud", "1200", "--timeout", "150"}, 150}, // as the user gives it
        {{"--baud", "115200", "--timeout", "1000"}, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const OptionsResult r = parse(QStringList{"a.json"} + c.args);
        ASSERT_EQ(r.status, OptionsResult::Run) << r.error.toStdString();
        EXPECT_EQ(r.options.replyTimeoutMs(8, 15), c.timeoutMs);
    }
}

} // namespace
