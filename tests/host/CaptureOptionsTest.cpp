// The capture options of the command line: read, and refused when wrong.
#include "PollOptions.h"

#include <gtest/gtest.h>

namespace {

OptionsResult parse(const QStringList &args)
{
    return parsePollOptions(QStringList{"corvalin-poll", "vars.json"} + args);
}

TEST(CaptureOptions, FileAndSizeLimit)
{
    const OptionsResult r = parse({"--capture", "line.pcap", "--capture-max", "2.5"});
    ASSERT_EQ(r.status, OptionsResult::Run) << r.error.toStdString();
    EXPECT_EQ(r.options.capturePath, QString("line.pcap"));
    EXPECT_EQ(r.options.captureMaxMb, 2.5);
    EXPECT_TRUE(parse({}).options.capturePath.isEmpty());
    EXPECT_EQ(parse({}).options.captureMaxMb, 0);
}

TEST(CaptureOptions, BadValuesAreRefused)
{
    const struct
    {
        QStringList args;
        const char *message;
    } cases[] = {
        {{"--capture-max", "5"}, "--capture-max needs --capture"},
        {{"--capture", "a.pcap", "--capture-max", "0"}, "bad value \"0\" for --capture-max"},
        {{"--capture", "a.pcap", "--capture-max", "lots"}, "bad value \"lots\" for --capture-max"},
        {{"--capture", ""}, "bad value \"\" for --capture (a file name)"},
        // The message gives the range a value too large is out of.
        {{"--capture", "a.pcap", "--capture-max", "2000000"},
         "bad value \"2000000\" for --capture-max (megabytes, 0.001 to 1000000)"},
    };
    for (const auto &c : cases) {
        const OptionsResult r = parse(c.args);
        EXPECT_EQ(r.status, OptionsResult::Error) << c.message;
        EXPECT_TRUE(r.error.contains(c.message)) << r.error.toStdString();
    }
}

} // namespace
