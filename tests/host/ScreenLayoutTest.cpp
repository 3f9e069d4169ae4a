// The live table on a small terminal: the heading and the table's header
// always, rows up to the height with a count of the rest, events only in what
// is left, nothing wider than the terminal, and never a line that would
// scroll the screen.
#include "ScreenLayout.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

QStringList table(int rows)
{
    QStringList t{"NAME  VALUE"};
    for (int i = 0; i < rows; ++i)
        t << QString("var%1  %2").arg(i).arg(i * 100);
    return t;
}

TEST(ScreenLayout, FitsAnyTerminal)
{
    const QString heading = "corvalin-poll  /dev/pts/3  variant A  t=1.0s  exchanges 10: 10 ok, 0 retries, 0 failed";
    const QStringList events{"e1", "e2", "e3"};
    struct Case
    {
        int rows;
        int columns;
        int lines;
        int shownRows;
        bool more;
        int shownEvents;
    };
    const Case cases[] = {
        {50, 120, 24, 19, true, 0},                           // 23 lines: heading, blank, header, 19 rows and "more"
        {50, 80, 24, 18, true, 0},                            // the heading on two lines
        {5, 120, 24, 5, false, 3},                            // room for everything
        {5, 120, 12, 5, false, 1},                            // events get what is left
        {5, 120, 10, 5, false, 0},  {50, 120, 5, 1, true, 0}, // heading, header, a row and "more"
        {50, 120, 2, 0, false, 0},                            // the heading alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1 rows on %2x%3").arg(c.rows).arg(c.columns).arg(c.lines).toStdString());
        const QStringList out = fitScreen(heading, table(c.rows), events, c.columns, c.lines);
        EXPECT_LE(out.size(), c.lines - 1);
        EXPECT_TRUE(heading.startsWith(out.first()));
        EXPECT_TRUE(out.join(' ').contains("0 failed")); // the counts, whatever the width
        for (const QString &line : out)
            EXPECT_LE(line.size(), c.columns);
        EXPECT_EQ(out.filter(QRegExp("^var\\d")).size() + out.filter("more variable(s)").size(),
                  c.shownRows + (c.more ? 1 : 0));
        const QStringList more = out.filter("more variable(s)");
        ASSERT_EQ(more.size(), c.more ? 1 : 0);
        if (c.more) {
            EXPECT_TRUE(more.first().startsWith(QString("... %1 more").arg(c.rows - c.shownRows)))
                << more.first().toStdString();
        }
        EXPECT_EQ(out.filter(QRegExp("^e\\d$")).size(), c.shownEvents);
        if (c.shownEvents > 0) {
            EXPECT_EQ(out.last(), QString("e3")); // the latest ones
        }
    }
}

// The count of the rows left out, on a terminal too narrow for its whole
// line, ends where a word ends.
TEST(ScreenLayout, TheCountOfRowsLeftOutEndsWhereAWordEnds)
{
    const QStringList out = fitScreen("corvalin-poll", table(20), {}, 30, 8);
    const QStringList more = out.filter("more variable(s)");
    ASSERT_EQ(more.size(), 1);
    EXPECT_EQ(more.first(), "... 17 more variable(s):...");
}

TEST(ScreenLayout, ANarrowTerminalGetsTheHeadingOnMoreLines)
{
    const QString heading = "corvalin-poll  /dev/pts/3 (simulator)  variant A  t=1.0s  exchanges 10: 10 ok, 0 retries, "
                            "0 failed  writes 0/0";
    const QStringList out = fitScreen(heading, table(3), {}, 40, 24);
    EXPECT_EQ(out.mid(0, 4),
              QStringList({"corvalin-poll  /dev/pts/3 (simulator)", "variant A  t=1.0s",
                           "exchanges 10: 10 ok, 0 retries, 0 failed", "writes 0/0"}));
    EXPECT_EQ(out.filter(QRegExp("^var\\d")).size(), 3);

    // Counts too wide for a line are broken between words, never through a number.
    const QString big = "corvalin-poll  /dev/pts/3  variant A  t=1.0s  exchanges 122618: 122606 ok, 10 retries, "
                        "12 failed  writes 0/0";
    EXPECT_EQ(fitScreen(big, table(3), {}, 42, 24).mid(0, 4),
              QStringList({"corvalin-poll  /dev/pts/3  variant A", "t=1.0s  exchanges 122618: 122606 ok,",
                           "10 retries, 12 failed  writes 0/0", QString()}));
}

// An event too long for the width is cut where a word ends, marked, never
// through a number.
TEST(ScreenLayout, ALongEventIsCutBetweenWords)
{
    const QString event = "1.077 statistics: frames 240 sent, 230 good, 0 refused, 10 without reply, loss 14.2%; "
                          "reply time median 24.2 ms";
    const QStringList out = fitScreen("heading", table(1), {event}, 80, 24);
    EXPECT_EQ(out.last().toStdString(), "1.077 statistics: frames 240 sent, 230 good, 0 refused, 10 without reply,...");
    EXPECT_EQ(fitScreen("heading", table(1), {"a short one"}, 80, 24).last(), QString("a short one"));
}

// A character of Chinese or Japanese takes two columns: a line of them is
// cut to the terminal's width in columns, and never through a character.
TEST(ScreenLayout, WideCharactersAreCutByTheColumnsTheyTake)
{
    const QString wide = QString::fromUtf8("温度温度温度温度温度温度");
    const QStringList out = fitScreen("heading", QStringList{"NAME", wide}, {wide + " " + wide}, 15, 24);
    EXPECT_EQ(out.at(3), QString::fromUtf8("温度温度温度温")); // 14 columns: an eighth would take 16
    EXPECT_EQ(out.last(), QString::fromUtf8("温度温度温度..."));
}

TEST(ScreenLayout, AnUnknownSizeCutsNothing)
{
    const QStringList out = fitScreen("heading", table(50), {"e1"}, 0, 0);
    EXPECT_EQ(out.size(), 1 + 1 + 51 + 2 + 1);
}

} // namespace
