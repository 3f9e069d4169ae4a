// The CSV log: a header only on a new file, rows appended and flushed, cells
// quoted where they must be, and files it must not write refused up front.
#include "CsvLog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(CsvLog, HeaderOnceThenRowsAppendedAndFlushed)
{
    // The second header is a record of two lines: a name may hold a line end.
    const struct
    {
        QStringList header;
        QByteArray line;
    } cases[] = {
        {{"time", "level [mm]"}, "time,level [mm]"},
        {{"time", "two\nlines [m\"3]"}, "time,\"two\nlines [m\"\"3]\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath("log.csv");
        QString error;
        {
            CsvLog log;
            ASSERT_TRUE(log.open(path, c.header, &error)) << error.toStdString();
            ASSERT_TRUE(log.writeRow({"2026-12-30T07:56:00.123Z", "12.5"}));
            // Flushed: on disk while the log is still open.
            EXPECT_EQ(contents(path), c.line + "\r\n2026-12-30T07:56:00.123Z,12.5\r\n");
        }
        CsvLog again;
        ASSERT_TRUE(again.open(path, c.header, &error)) << error.toStdString();
        ASSERT_TRUE(again.writeRow({"t2", ""}));
        EXPECT_EQ(contents(path), c.line + "\r\n2026-12-30T07:56:00.123Z,12.5\r\nt2,\r\n");
    }
}

TEST(CsvLog, ALogEmptiedWhileWrittenStartsAgainWithItsHeader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    QString error;
    CsvLog log;
    ASSERT_TRUE(log.open(path, {"time", "a"}, &error)) << error.toStdString();
    ASSERT_TRUE(log.writeRow({"t1", "1"}));
    // Rotated as logrotate's copytruncate does: copied away, then emptied.
    ASSERT_TRUE(QFile::resize(path, 0));
    ASSERT_TRUE(log.writeRow({"t2", "2"}));
    EXPECT_EQ(contents(path), QByteArray("time,a\r\nt2,2\r\n"));
    // So the next run can append to it.
    log.close();
    CsvLog next;
    EXPECT_TRUE(next.open(path, {"time", "a"}, &error)) << error.toStdString();
}

TEST(CsvLog, RefusesAFileOfOtherColumnsAndAPathItCannotWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    QString error;
    {
        CsvLog log;
        ASSERT_TRUE(log.open(path, {"time", "a"}, &error));
    }
    CsvLog other;
    EXPECT_FALSE(other.open(path, {"time", "b"}, &error));
    EXPECT_TRUE(error.contains("other columns")) << error.toStdString();
    EXPECT_EQ(contents(path), QByteArray("time,a\r\n"));

    CsvLog nowhere;
    EXPECT_FALSE(nowhere.open(dir.filePath("missing/log.csv"), {"time"}, &error));
    EXPECT_TRUE(error.startsWith("cannot write")) << error.toStdString();
}

TEST(CsvLog, LeavesOnlyWholeRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    const QStringList header = {"time", "level [mm]"};
    const QStringList row = {"2026-12-30T07:56:00.123Z", "12345.678"};
    QString error;
    {
        // Room for the header and a row and a half, as on a disk filling up;
        // the signal that would end the process is ignored, so writes fail.
        struct rlimit before;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        struct rlimit small = before;
        small.rlim_cur = 60;
        const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        CsvLog log;
        const bool opened = log.open(path, header, &error);
        const bool first = log.writeRow(row);
        const bool second = log.writeRow(row);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(opened) << error.toStdString();
        EXPECT_TRUE(first);
        EXPECT_FALSE(second);
        EXPECT_EQ(log.errorText().toStdString(), "File too large");
    }
    EXPECT_EQ(contents(path), QByteArray("time,level [mm]\r\n2026-12-30T07:56:00.123Z,12345.678\r\n"));

    // A last line without its end (a file cut short, or saved by an editor):
    // the next row starts a line of its own.
    QFile cut(path);
    ASSERT_TRUE(cut.open(QIODevice::Append));
    cut.write("t1,12");
    cut.close();
    CsvLog log;
    ASSERT_TRUE(log.open(path, header, &error)) << error.toStdString();
    ASSERT_TRUE(log.writeRow({"t2", "5"}));
    EXPECT_EQ(contents(path), QByteArray("time,level [mm]\r\n2026-12-30T07:56:00.123Z,12345.678\r\nt1,12\r\nt2,5\r\n"));
}

TEST(CsvLog, QuotesCellsThatNeedIt)
{
    EXPECT_EQ(CsvLog::line({"a", "b,c", "say \"hi\"", "two\nlines", ""}),
              QString("a,\"b,c\",\"say \"\"hi\"\"\",\"two\nlines\","));
}

} // namespace
