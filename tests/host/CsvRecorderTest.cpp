// The CSV log of a run: columns with units, a column per value, cells empty
// until read, and one row per refresh that follows an exchange.
#include "CsvRecorder.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

PollVar variable(const char *name, int dataType, int count, const char *unit = "", double scale = 1)
{
    PollVar v;
    v.name = name;
    v.dataType = dataType;
    v.count = count;
    v.look().unit = unit;
    v.look().scale = scale;
    return v;
}

TEST(CsvRecorder, RowsOfShownValuesAfterEachExchange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    const PollVarList vars = {variable("temp", 1, 1, "°C", 0.1), variable("pair", 1, 2)};
    CsvRecorder csv(vars);
    EXPECT_EQ(csv.header(), QStringList({"time", "temp [°C]", "pair[0]", "pair[1]"}));
    QString error;
    ASSERT_TRUE(csv.open(path, &error)) << error.toStdString();

    RunStart start;
    start.wallStartMs = 1798617360000LL; // 2026-12-30T07:56:00Z
    csv.runStarted(start);
    PollSnapshot tick;
    tick.tMs = 100;
    csv.tick(tick); // nothing exchanged yet: no row

    csv.replyReceived(ExchangeReport());
    ValueUpdate temp;
    temp.varIndex = 0;
    temp.dataType = 1;
    temp.view = vars[0].view(ValueFormat::Dec);
    temp.values = {234};
    csv.valueUpdated(temp);
    ValueUpdate pair;
    pair.varIndex = 1;
    pair.dataType = 1;
    pair.values = {5, 0};
    pair.read = {true, false}; // the second value not fetched yet
    csv.valueUpdated(pair);
    tick.tMs = 1500;
    csv.tick(tick);
    tick.tMs = 2500;
    csv.tick(tick); // again nothing new: no row

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QString("time,temp [°C],pair[0],pair[1]\r\n2026-12-30T07:56:01.500Z,23.4,5,\r\n"));
    QString reason;
    EXPECT_FALSE(csv.wantsStop(&reason));
}

TEST(CsvRecorder, AValueWhoseLastReadWasGivenUpHasAnEmptyCellUntilItIsReadAgain)
{
    // A row holding the last good value while the reads failed logged a dead
    // device's old values under fresh times, as if read then; a variable read
    // in pieces fails a piece at a time, and its other values stay true.
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    const PollVarList vars = {variable("level", 1, 1), variable("pair", 1, 2)};
    CsvRecorder csv(vars);
    QString error;
    ASSERT_TRUE(csv.open(path, &error)) << error.toStdString();
    for (int v = 0; v < 2; ++v) {
        ValueUpdate u;
        u.varIndex = v;
        u.dataType = 1;
        u.values = v == 0 ? QList<double>{7} : QList<double>{1, 2};
        csv.valueUpdated(u);
    }
    struct Exchange
    {
        ExchangeOutcome outcome;
        QVector<CoveredValue> values; // variable, element
        const char *cells;            // the row after it
    };
    const Exchange exchanges[] = {{OutcomeDone, {{0, 0}}, "7,1,2"},
                                  {OutcomeFailed, {{0, 0}}, ",1,2"},
                                  {OutcomeFailed, {{1, 1}}, ",1,"},
                                  {OutcomeRetrying, {{0, 0}}, ",1,"}, // repeated: still given up
                                  {OutcomeDone, {{0, 0}}, "7,1,"},
                                  // a request given up before its last frame
                                  {OutcomeFailed, {{1, 0}, {1, 1}}, "7,,"},
                                  {OutcomePartial, {{1, 0}}, "7,1,"},
                                  {OutcomeDone, {{1, 1}}, "7,1,2"}};
    PollSnapshot tick;
    QStringList expected;
    for (const Exchange &e : exchanges) {
        ExchangeReport r;
        r.outcome = e.outcome;
        r.values = e.values;
        csv.replyReceived(r);
        tick.tMs += 1000;
        csv.tick(tick);
        expected << e.cells;
    }

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList cells;
    for (const QByteArray &line : f.readAll().split('\n').mid(1)) {
        if (!line.isEmpty())
            cells << QString::fromUtf8(line.trimmed()).section(',', 1);
    }
    EXPECT_EQ(cells, expected);
}

} // namespace
