// The poll loop with the built driver loaded as the program loads it and the
// simulated device behind an in-process line: what the observers see is what
// the device holds, writes are acknowledged and held, and a silent line ends
// the run as a failed link.
#include "PollSession.h"

#include "DeviceModel.h"
#include "DriverLibrary.h"
#include "PollLine.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace {

// A line with the device on its other end, answering at once or not at all.
class DeviceLine : public PollLine
{
public:
    explicit DeviceLine(Device::DeviceModel *device) : device_(device) {}

    bool silent = false;
    bool failWrites = false; // the line fails before a frame goes out
    int delayMs = 0;         // a slow line
    int frames = 0;
    int goneAfter = -1;    // frames, then the line is lost for good
    int silentEvery = 0;   // every Nth frame gets no reply
    int silentAfter = -1;  // frames answered, then none
    bool loseNext = false; // the next frame is lost on the way: the device never hears it

    ExchangeResult exchange(const QByteArray &frame, int replyLen, int, int, const ReplyCheck &) override
    {
        if (goneAfter >= 0 && frames >= goneAfter) {
            gone = true;
            return ExchangeResult();
        }
        ++frames;
        if (loseNext) {
            loseNext = false;
            return ExchangeResult();
        }
        if (delayMs > 0)
            QThread::msleep(delayMs);
        ExchangeResult result;
        if (failWrites) {
            result.writeFailed = true;
            return result;
        }
        const QByteArray reply = device_->respond(frame);
        if (!silent && replyLen != 0 && (silentEvery <= 0 || frames % silentEvery != 0)
            && (silentAfter < 0 || frames <= silentAfter))
            result.reply = reply;
        return result;
    }
    QByteArray awaitSilence(int, int) override { return QByteArray(); }
    bool lost() const override { return gone; }
    QString lostReason() const override { return gone ? QString("unplugged") : QString(); }
    bool reopen(QString *error) override
    {
        if (gone && comesBack) {
            gone = false;
            goneAfter = -1;
            return true;
        }
        if (gone)
            *error = "cannot open the port /dev/ttyUSB9: No such file or directory";
        return !gone;
    }
    bool gone = false;
    bool comesBack = false; // reopened, the line works again

private:
    Device::DeviceModel *device_;
};

// Keeps what the loop reported.
class Recorder : public PollObserver
{
public:
    QHash<QString, QList<double>> values;
    QList<RequestEvent> results;
    QList<ExchangeReport> exchanges;
    int sent = 0;
    int ticks = 0;
    QJsonObject summary;

    void frameSent(const SentFrame &) override { ++sent; }
    void replyReceived(const ExchangeReport &r) override { exchanges.append(r); }
    void valueUpdated(const ValueUpdate &u) override { values[u.var] = u.values; }
    void requestFinished(const RequestEvent &e) override { results.append(e); }
    void tick(const PollSnapshot &s) override
    {
        ++ticks;
        tickTimes.append(s.tMs);
        headings.append(s.heading);
        for (int i = 0; i < s.rowCount; ++i) {
            const VarRow row = s.row(i);
            shown[row.name] = row.value;
            lines[row.name] = plainLine(s.tMs, row);
        }
    }
    QHash<QString, QString> shown; // at the last refresh
    QHash<QString, QString> lines; // ... and its plain line
    QList<qint64> tickTimes;
    QStringList headings;
    QList<RequestEvent> queued;
    void requestQueued(const RequestEvent &e) override { queued.append(e); }
    void runEnded(const QJsonObject &s, const SummaryText &) override { summary = s; }
    QStringList reopenFailures;
    void reopenFailed(qint64, const QString &reason, qint64 retryInMs) override
    {
        reopenFailures.append(QString("%1 (%2 ms)").arg(reason).arg(retryInMs));
    }
};

class PollLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(driver.load(CORVALIN_LIBRARY_PATH, &error)) << error.toStdString();
    }
    void TearDown() override { driver.unload(); }

    PollVarList vars(const char *json)
    {
        const DriverApi &api = driver.api();
        const VarFileResult r = parseVarFile(QByteArray(json), 1, [&api](int selector, const QString &text) {
            QString copy = text;
            return api.PLCAddressChangeIntef(selector, &copy);
        });
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return r.vars;
    }

    int run(PollOptions options, const PollVarList &list, DeviceLine *line, Recorder *recorder,
            bool refreshPerPass = false, bool multiStation = false)
    {
        PollSession session(driver.api(), options, list, multiStation);
        session.addObserver(recorder);
        session.setRefresh(100, true);
        session.setRefreshPerPass(refreshPerPass);
        QString error;
        EXPECT_TRUE(session.prepareRequests(&error)) << error.toStdString();
        volatile std::sig_atomic_t stop = 0;
        return session.run(line, nullptr, "test line", &stop);
    }

    DriverLibrary driver;
    Device::DeviceModel device;
};

const char *const Variables = R"({"variables": [
  {"name": "level", "type": "int16", "address": "100"},
  {"name": "total", "type": "int32", "address": "120"},
  {"name": "run",   "type": "bit",   "address": "25"}
]})";

TEST_F(PollLoop, ShowsWhatTheDeviceHoldsAndWritesGetThrough)
{
    device.setValue16(1, 1, 0x100, static_cast<quint16>(-7));
    device.setValue32(1, 2, 0x120, 123456);
    device.setStatusBit(1, 25, true);
    PollOptions options;
    options.exchangeCount = 30;
    options.writes = {{"level", "321"}};
    options.writeAtSec = 0;
    DeviceLine line(&device);
    Recorder seen;

    EXPECT_EQ(run(options, vars(Variables), &line, &seen), ExitOk);
    EXPECT_EQ(seen.sent, 30);
    EXPECT_EQ(seen.exchanges.size(), 30);
    EXPECT_EQ(seen.values.value("total"), QList<double>({123456}));
    EXPECT_EQ(seen.values.value("run"), QList<double>({1}));
    EXPECT_EQ(seen.values.value("level"), QList<double>({321}));
    EXPECT_EQ(device.value16(1, 1, 0x100), 321);
    ASSERT_EQ(seen.results.size(), 1);
    EXPECT_TRUE(seen.results.first().write);
    EXPECT_TRUE(seen.results.first().ok);
    EXPECT_GE(seen.ticks, 1);
    EXPECT_EQ(seen.summary.value("exchanges").toInt(), 30);
    EXPECT_EQ(seen.summary.value("reason").toString(), QString("exchange count reached"));
}

// Follows the run without taking value updates, as plain output does.
class RowsOnly : public Recorder
{
public:
    bool wantsValueUpdates() const override { return false; }
};

TEST_F(PollLoop, TheRefreshAndOneShotReadsShowTheValuesWhetherUpdatesAreTakenOrNot)
{
    device.setValue16(1, 1, 0x100, static_cast<quint16>(-7));
    device.setValue32(1, 2, 0x120, 123456);
    device.setStatusBit(1, 25, true);
    PollOptions options;
    options.exchangeCount = 30;
    options.onces = QStringList{"total"};
    Recorder taking;
    RowsOnly notTaking;
    for (Recorder *seen : std::initializer_list<Recorder *>{&taking, &notTaking}) {
        DeviceLine line(&device);
        EXPECT_EQ(run(options, vars(Variables), &line, seen), ExitOk);
        EXPECT_EQ(seen->shown.value("level"), QString("-7"));
        EXPECT_EQ(seen->shown.value("total"), QString("123456"));
        EXPECT_EQ(seen->shown.value("run"), QString("1"));
        ASSERT_EQ(seen->results.size(), 1);
        EXPECT_EQ(seen->results.first().values, QList<double>({123456}));
    }
    EXPECT_EQ(taking.values.value("level"), QList<double>({-7}));
    EXPECT_TRUE(notTaking.values.isEmpty()); // asked for none, given none
}

// Follows the run without reading the names in the exchanges' reports, as
// plain output does.
class NoNames : public Recorder
{
public:
    bool readsNames() const override { return false; }
};

TEST_F(PollLoop, AnExchangeNamesItsVariablesToAnObserverThatReadsThem)
{
    PollOptions options;
    options.exchangeCount = 12;
    const QStringList names{"level", "total", "run"};
    // Either order: one observer that reads them is enough.
    for (const bool readerFirst : {true, false}) {
        Recorder reading;
        NoNames notReading;
        PollSession session(driver.api(), options, vars(Variables), false);
        session.addObserver(readerFirst ? static_cast<Recorder *>(&reading) : &notReading);
        session.addObserver(readerFirst ? static_cast<Recorder *>(&notReading) : &reading);
        QString error;
        ASSERT_TRUE(session.prepareRequests(&error)) << error.toStdString();
        volatile std::sig_atomic_t stop = 0;
        DeviceLine line(&device);
        EXPECT_EQ(session.run(&line, nullptr, "test line", &stop), ExitOk);
        ASSERT_EQ(reading.exchanges.size(), 12);
        QSet<QString> named;
        for (const ExchangeReport &r : reading.exchanges) {
            ASSERT_EQ(r.vars.size(), r.varIndexes.size()) << "outcome " << r.outcome << " code " << r.code;
            EXPECT_FALSE(r.served.hostText.isEmpty());
            for (int i = 0; i < r.vars.size(); ++i) {
                EXPECT_EQ(r.vars.at(i), names.at(r.varIndexes.at(i)));
                named.insert(r.vars.at(i));
            }
        }
        EXPECT_EQ(named.size(), names.size()); // every variable was read
    }
    // With no observer that reads them none are put together.
    NoNames alone;
    DeviceLine line(&device);
    EXPECT_EQ(run(options, vars(Variables), &line, &alone), ExitOk);
    ASSERT_EQ(alone.exchanges.size(), 12);
    int covering = 0;
    for (const ExchangeReport &r : alone.exchanges) {
        EXPECT_TRUE(r.vars.isEmpty());
        EXPECT_TRUE(r.served.hostText.isEmpty());
        covering += r.varIndexes.isEmpty() ? 0 : 1;
    }
    EXPECT_GT(covering, 0);
}

TEST_F(PollLoop, ASilentLineFailsTheLinkAndItsRequests)
{
    PollOptions options;
    options.exchangeCount = 6;
    options.retryLimit = 2;
    options.onces = QStringList{"run"};
    DeviceLine line(&device);
    line.silent = true;
    Recorder seen;

    EXPECT_EQ(run(options, vars(Variables), &line, &seen), ExitLinkFailed);
    EXPECT_TRUE(seen.values.isEmpty());
    ASSERT_GE(seen.exchanges.size(), 3);
    EXPECT_EQ(seen.exchanges[0].outcome, OutcomeRetrying);
    EXPECT_EQ(seen.exchanges[2].outcome, OutcomeFailed);
    EXPECT_EQ(resultCodeText(seen.exchanges[2].code), QString("no reply"));
    ASSERT_FALSE(seen.results.isEmpty());
    EXPECT_FALSE(seen.results.first().ok);
    EXPECT_FALSE(seen.results.first().write);
}

// A bit read given up at its first frame has not read the bits of its later
// frames either: they fail with it, instead of keeping their last good code.
TEST_F(PollLoop, ARequestGivenUpFailsTheVariablesOfTheFramesItNeverReached)
{
    PollOptions options;
    options.exchangeCount = 40;
    options.retryLimit = 0;
    DeviceLine line(&device);
    line.silentAfter = 20; // a few whole passes, then the device falls silent
    Recorder seen;
    run(options, vars(R"({"variables": [
      {"name": "level", "type": "int16", "address": "100"},
      {"name": "run",   "type": "bit",   "address": "25"},
      {"name": "alarm", "type": "bit",   "address": "12"}
    ]})"),
        &line, &seen);
    // The last exchange that names each variable is a failed one.
    for (int var = 0; var < 3; ++var) {
        int good = 0;
        int last = -1;
        for (const ExchangeReport &r : qAsConst(seen.exchanges)) {
            if (!r.varIndexes.contains(var))
                continue;
            last = r.outcome;
            good += r.outcome == OutcomeDone || r.outcome == OutcomePartial;
        }
        EXPECT_GT(good, 1) << "variable " << var;
        EXPECT_EQ(last, int(OutcomeFailed)) << "variable " << var;
    }
}

// Follows each value of a variable read a piece at a time (its reads are
// named "name[k]") and checks every refresh's row against them.
class PieceWatcher : public PollObserver
{
public:
    explicit PieceWatcher(int values) : failed(values, false), goodMs(values, -1) {}

    QVector<bool> failed;   // per value: its last read was given up
    QVector<qint64> goodMs; // ... its last good read
    int refreshesWhileFailing = 0;
    QStringList wrong;

    void replyReceived(const ExchangeReport &r) override
    {
        const int k = r.served.hostText.section('[', 1).section(']', 0, 0).toInt();
        if (r.outcome == OutcomeRetrying || k < 0 || k >= failed.size())
            return;
        failed[k] = r.outcome == OutcomeFailed;
        if (!failed[k])
            goodMs[k] = r.replyMs;
    }
    void tick(const PollSnapshot &s) override
    {
        const VarRow row = s.row(0);
        const bool failing = failed.contains(true);
        const bool unread = goodMs.contains(-1);
        const qint64 oldest = *std::min_element(goodMs.begin(), goodMs.end());
        refreshesWhileFailing += failing;
        if (failing && isSuccessCode(row.code))
            wrong << QString("t=%1: code %2 while a value's last read was given up").arg(s.tMs).arg(row.code);
        if (unread ? row.ageMs != -1 : row.ageMs < s.tMs - oldest)
            wrong << QString("t=%1: age %2 ms, its oldest value read at %3").arg(s.tMs).arg(row.ageMs).arg(oldest);
    }
};

// A variable of several values is read one value an exchange: a good read of
// one says nothing of the others. Its code and age are those of its worst
// value, so that a value whose read failed never shows as freshly read.
TEST_F(PollLoop, AVariableReadInPiecesIsAsGoodAsItsWorstValue)
{
    const struct
    {
        const char *file;
        int values;
        int silentEvery; // the frames without a reply
    } cases[] = {
        {R"({"variables": [{"name": "arr", "type": "int16", "address": "100", "count": 4}]})", 4, 3},
        {R"({"variables": [{"name": "arr", "type": "int16", "address": "100", "count": 4}]})", 4, 5},
        {R"({"variables": [{"name": "arr", "type": "int32", "address": "120", "count": 6}]})", 3, 4},
        {R"({"variables": [{"name": "arr", "type": "float", "address": "200", "count": 4}]})", 2, 3},
        // A value that never answers: never read, however well the others are.
        {R"({"variables": [{"name": "arr", "type": "int32", "address": "120", "count": 6}]})", 3, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("%1, every %2nd frame silent").arg(c.file).arg(c.silentEvery).toStdString());
        PollOptions options;
        options.exchangeCount = 40;
        options.retryLimit = 0;
        DeviceLine line(&device);
        line.silentEvery = c.silentEvery;
        line.delayMs = 1; // a refresh between nearly every two exchanges
        PieceWatcher seen(c.values);
        PollSession session(driver.api(), options, vars(c.file), false);
        session.addObserver(&seen);
        session.setRefresh(1, true);
        volatile std::sig_atomic_t stop = 0;
        session.run(&line, nullptr, "test line", &stop);
        EXPECT_GT(seen.refreshesWhileFailing, 5)
            << "no value failed while the others were read: the case shows nothing";
        EXPECT_TRUE(seen.wrong.isEmpty()) << seen.wrong.mid(0, 5).join("\n").toStdString();
    }
}

// A frame the line failed to write is reported as built but not sent, so
// that a capture does not show it on the line.
TEST_F(PollLoop, AFrameTheLineFailedToWriteIsNotReportedAsSent)
{
    PollOptions options;
    options.exchangeCount = 2;
    DeviceLine line(&device);
    Recorder seen;
    line.failWrites = true;
    run(options, vars(Variables), &line, &seen);
    ASSERT_EQ(seen.exchanges.size(), 2);
    EXPECT_TRUE(seen.exchanges[0].sent.notSent);
    EXPECT_TRUE(seen.exchanges[0].rx.isEmpty());

    DeviceLine good(&device);
    Recorder fine;
    run(options, vars(Variables), &good, &fine);
    ASSERT_EQ(fine.exchanges.size(), 2);
    EXPECT_FALSE(fine.exchanges[0].sent.notSent);
}

TEST_F(PollLoop, ScansArePacedByTheRateAndEndTheRun)
{
    PollOptions options;
    options.rateMs = 100;
    options.scans = 4;
    DeviceLine line(&device);
    Recorder seen;

    EXPECT_EQ(run(options, vars(Variables), &line, &seen, true), ExitOk);
    // Three cyclic reads a pass (the bit read in several frames), four
    // passes, one refresh after each.
    int done = 0;
    for (const ExchangeReport &r : seen.exchanges)
        done += r.outcome == OutcomeDone ? 1 : 0;
    EXPECT_EQ(done, 12);
    EXPECT_EQ(seen.summary.value("passes").toInt(), 4);
    EXPECT_EQ(seen.summary.value("overruns").toInt(), 0);
    EXPECT_EQ(seen.summary.value("reason").toString(), QString("scans complete"));
    ASSERT_EQ(seen.tickTimes.size(), 4);
    // Each pass starts on the period's grid: pass k not before k periods
    // after the first. (A refresh comes at a pass's end, whose time also
    // depends on how long the pass took, so the starts are what is checked.)
    QList<qint64> passStarts;
    int ended = 0;
    for (const ExchangeReport &r : seen.exchanges) {
        if (ended % 3 == 0 && passStarts.size() == ended / 3)
            passStarts.append(r.sent.tMs);
        ended += r.outcome == OutcomeDone ? 1 : 0;
    }
    ASSERT_EQ(passStarts.size(), 4);
    for (int k = 1; k < passStarts.size(); ++k)
        EXPECT_GE(passStarts.at(k) - passStarts.first(), 100 * k) << "pass " << k;
    EXPECT_GE(seen.exchanges.last().sent.tMs, 300);
}

// With a refresh per pass, a pass far longer than the period (a slow or
// silent line) is still shown every period, not only once it ends.
TEST_F(PollLoop, APassThatOverrunsIsShownMeanwhile)
{
    PollOptions options;
    options.rateMs = 100;
    options.scans = 1;
    DeviceLine slow(&device);
    slow.delayMs = 70; // seven frames: about 500 ms for the pass
    Recorder seen;
    EXPECT_EQ(run(options, vars(Variables), &slow, &seen, true), ExitOk);
    EXPECT_EQ(seen.summary.value("overruns").toInt(), 1);
    ASSERT_GE(seen.tickTimes.size(), 4);
    EXPECT_LT(seen.tickTimes.first(), 250);
    for (int i = 1; i < seen.tickTimes.size(); ++i)
        EXPECT_GE(seen.tickTimes.at(i) - seen.tickTimes.at(i - 1), i + 1 < seen.tickTimes.size() ? 100 : 0);
}

TEST_F(PollLoop, AReadTheLossCutShortIsNotShownAsRetryingWhileThePortIsAway)
{
    // Its code 0 said "retrying" through the whole outage, in which nothing is sent.
    PollOptions options;
    options.reopen = true;
    options.durationSec = 0.5;
    DeviceLine line(&device);
    line.goneAfter = 2; // the second pass's read of level
    Recorder seen;
    run(options, vars(R"({"variables": [{"name": "level", "type": "int16", "address": "100"},
                                       {"name": "total", "type": "int32", "address": "120"}]})"),
        &line, &seen);
    ASSERT_FALSE(seen.exchanges.isEmpty());
    const QString cut = seen.exchanges.last().served.hostText;
    ASSERT_EQ(cut, QString("level"));
    ASSERT_EQ(seen.exchanges.last().code, 0);
    for (auto it = seen.lines.constBegin(); it != seen.lines.constEnd(); ++it) {
        SCOPED_TRACE(it.value().toStdString());
        EXPECT_EQ(it.value().contains("(code 0 line lost, age "), it.key() == cut);
        EXPECT_FALSE(it.value().contains("retrying"));
    }
}

// Many passes with a refresh after each, then the port goes away: the
// refreshes go on every interval while it is away, as without a rate, and
// their heading says it is away.
TEST_F(PollLoop, RefreshesGoOnWhileThePortIsAwayAfterManyPasses)
{
    PollOptions options;
    options.rateMs = 10;
    options.reopen = true;
    options.durationSec = 1.5;
    DeviceLine line(&device);
    line.goneAfter = 7 * 40; // forty passes of seven frames, 400 ms
    Recorder seen;
    run(options, vars(Variables), &line, &seen, true);
    qint64 lostMs = -1;
    for (const ExchangeReport &r : seen.exchanges)
        lostMs = qMax(lostMs, r.replyMs);
    ASSERT_GT(lostMs, 0);
    int whileAway = 0;
    for (int i = 0; i < seen.tickTimes.size(); ++i) {
        const qint64 t = seen.tickTimes.at(i);
        whileAway += t > lostMs + 50 && t < 1450 ? 1 : 0;
        // The heading, always on screen, says so while the rows keep their last codes.
        if (t > lostMs + 50 || t < lostMs) {
            EXPECT_EQ(seen.headings.at(i).contains("SERIAL PORT LOST, opening it again"), t > lostMs)
                << t << " ms: " << seen.headings.at(i).toStdString();
        }
    }
    EXPECT_GE(whileAway, 4) << "the port was lost at " << lostMs << " ms";
}

// With --reopen, why the port cannot be opened again is told, with the wait
// before the next try.
TEST_F(PollLoop, AFailedReopenSaysWhy)
{
    PollOptions options;
    options.reopen = true;
    options.durationSec = 1.2; // the first try is 1 s after the loss
    DeviceLine line(&device);
    line.goneAfter = 0;
    Recorder seen;
    EXPECT_EQ(run(options, vars(Variables), &line, &seen), ExitLinkFailed);
    EXPECT_EQ(seen.reopenFailures,
              QStringList{"cannot open the port /dev/ttyUSB9: No such file or directory (2000 ms)"});
}

// A loss just over --max-loss is shown over it, not rounded down to it.
TEST_F(PollLoop, ALossJustOverTheLimitReadsAsOverIt)
{
    PollOptions options;
    options.exchangeCount = 300;
    options.retryLimit = 0;
    options.maxLossPercent = 33.33;
    DeviceLine line(&device);
    line.silentEvery = 3; // a third of the exchanges given up: 33.333 %
    Recorder seen;
    EXPECT_EQ(run(options, vars(Variables), &line, &seen), ExitLinkFailed);
    const QString reason = seen.summary.value("reason").toString();
    EXPECT_TRUE(reason.contains("link quality: 33.333% of the exchanges were given up (--max-loss 33.33)"))
        << reason.toStdString();
    EXPECT_GT(seen.summary.value("loss_percent").toDouble(), 33.33);
}

TEST_F(PollLoop, PassesLongerThanTheRateAreCountedAsOverruns)
{
    PollOptions options;
    options.rateMs = 5;
    options.scans = 3;
    DeviceLine slow(&device);
    slow.delayMs = 2; // seven frames a pass: at least 14 ms
    Recorder seen;
    EXPECT_EQ(run(options, vars(Variables), &slow, &seen), ExitOk);
    EXPECT_EQ(seen.summary.value("passes").toInt(), 3);
    EXPECT_EQ(seen.summary.value("overruns").toInt(), 3);

    // Reads given up complete a pass too: one frame each, no repeats.
    options.retryLimit = 0;
    DeviceLine silent(&device);
    silent.silent = true;
    Recorder failing;
    run(options, vars(Variables), &silent, &failing);
    EXPECT_EQ(failing.summary.value("passes").toInt(), 3);
    EXPECT_EQ(failing.exchanges.size(), 9);
}

TEST_F(PollLoop, WritesRepeatForTheWholeRun)
{
    PollOptions options;
    options.durationSec = 0.5;
    options.writes = {{"level", "42"}};
    options.writeEverySec = 0.1;
    DeviceLine line(&device);
    Recorder seen;

    EXPECT_EQ(run(options, vars(Variables), &line, &seen), ExitOk);
    EXPECT_GE(seen.queued.size(), 4);
    QSet<int> ids;
    for (const RequestEvent &e : seen.queued)
        ids.insert(e.id);
    EXPECT_EQ(ids.size(), seen.queued.size()); // each repeat a request of its own
    for (const RequestEvent &e : seen.results)
        EXPECT_TRUE(e.ok);
    EXPECT_EQ(seen.summary.value("writes_requested").toInt(), seen.queued.size());
    EXPECT_EQ(seen.summary.value("writes_ok").toInt(), seen.queued.size());
    EXPECT_EQ(device.value16(1, 1, 0x100), 42);
}

// A write of 55 to the first variable and a one-shot read of the second, as
// a page's forms ask for them.
QList<RuntimeWrite> writeAndOnce(quint64 writeTag, quint64 onceTag)
{
    RuntimeWrite write;
    write.tag = writeTag;
    write.varIndex = 0;
    write.valueText = "55";
    write.encoded = encodeValue(1, "55");
    RuntimeWrite once;
    once.tag = onceTag;
    once.once = true;
    once.varIndex = 1;
    return {write, once};
}

// Asks for a write and a one-shot read once the run is under way, as the web
// panel's forms do.
class RuntimeAsker : public Recorder
{
public:
    QList<QPair<quint64, int>> taken; // tag, owner id

    QList<RuntimeWrite> takeWrites() override
    {
        if (exchanges.size() < 5 || asked)
            return {};
        asked = true;
        return writeAndOnce(7, 8);
    }
    void writeTaken(quint64 tag, int ownerId) override { taken.append(qMakePair(tag, ownerId)); }

private:
    bool asked = false;
};

TEST_F(PollLoop, OneShotReadsAskedForDuringTheRunGoToTheDriverAtOnce)
{
    device.setValue32(1, 2, 0x120, 99);
    PollOptions options;
    options.exchangeCount = 30;
    DeviceLine line(&device);
    RuntimeAsker seen;

    EXPECT_EQ(run(options, vars(Variables), &line, &seen), ExitOk);
    ASSERT_EQ(seen.taken.size(), 2);
    EXPECT_EQ(seen.taken[0].first, 7u);
    EXPECT_EQ(seen.taken[1].first, 8u);
    ASSERT_EQ(seen.queued.size(), 2);
    EXPECT_EQ(seen.queued[0].id, seen.taken[0].second);
    EXPECT_FALSE(seen.queued[1].write);
    EXPECT_EQ(seen.queued[1].id, seen.taken[1].second);
    EXPECT_EQ(device.value16(1, 1, 0x100), 55);
    ASSERT_EQ(seen.results.size(), 2);
    EXPECT_TRUE(seen.results[0].ok);
    EXPECT_TRUE(seen.results[1].ok);
    EXPECT_EQ(seen.results[1].values, QList<double>({99}));
    // Like the runtime writes, not part of the run's verdict.
    EXPECT_EQ(seen.summary.value("once_requested").toInt(), 0);
    EXPECT_EQ(seen.summary.value("writes_requested").toInt(), 0);
}

// Asks for a write and a one-shot read once the port has gone away.
class AwayAsker : public Recorder
{
public:
    QList<RuntimeWrite> takeWrites() override
    {
        if (!away || asked)
            return {};
        asked = true;
        return writeAndOnce(1, 2);
    }
    void lineLost(qint64, const QString &) override { away = true; }

private:
    bool away = false;
    bool asked = false;
};

TEST_F(PollLoop, AWriteAskedForWhileThePortIsAwayFailsAtOnce)
{
    // Held, it waited unanswered for the port to come back, and then reached
    // the device, hours later perhaps, when nobody expected it any more.
    PollOptions options;
    options.reopen = true;
    options.durationSec = 0.6;
    DeviceLine line(&device);
    line.goneAfter = 3;
    AwayAsker seen;

    run(options, vars(Variables), &line, &seen);
    ASSERT_EQ(seen.results.size(), 2);
    for (const RequestEvent &e : seen.results) {
        SCOPED_TRACE(e.var.toStdString());
        EXPECT_FALSE(e.ok);
        EXPECT_FALSE(e.unfinished);
        EXPECT_EQ(e.reason, QString("not sent: the serial port is away (unplugged)"));
    }
    EXPECT_TRUE(seen.queued.isEmpty());
    EXPECT_EQ(device.value16(1, 1, 0x100), 0);
}

// Asks for two writes just before the port goes away, and for another once it is back.
class HeldWriteAsker : public Recorder
{
public:
    QList<RuntimeWrite> takeWrites() override
    {
        if (!askedFirst && exchanges.size() >= 3) {
            askedFirst = true;
            RuntimeWrite once;
            once.once = true;
            once.varIndex = 2;
            return {write(0, "55"), write(1, "66"), once};
        }
        if (back && !askedSecond) {
            askedSecond = true;
            return {write(2, "77")};
        }
        return {};
    }
    void lineBack(qint64) override { back = true; }

private:
    static RuntimeWrite write(int varIndex, const QString &value)
    {
        RuntimeWrite w;
        w.tag = quint64(varIndex);
        w.varIndex = varIndex;
        w.valueText = value;
        w.encoded = encodeValue(varIndex == 2 ? 2 : 1, value);
        return w;
    }
    bool askedFirst = false;
    bool askedSecond = false;
    bool back = false;
};

TEST_F(PollLoop, AWriteQueuedAsThePortGoesAwayFailsThenAndIsNotSentWhenItIsBack)
{
    // The driver kept them, and they went out as soon as the port was back,
    // however long after: setpoints nobody asked for any more.
    const char *const twoStations = R"({"variables": [
      {"name": "a1", "station": 1, "type": "int16", "address": "100"},
      {"name": "a2", "station": 2, "type": "int16", "address": "104"},
      {"name": "b1", "station": 1, "type": "int32", "address": "120"}]})";
    for (const bool multiStation : {false, true}) {
        SCOPED_TRACE(multiStation ? "multi-station" : "single station");
        Device::DeviceModel model; // each case its own device
        PollOptions options;
        options.reopen = true;
        options.durationSec = 1.6;
        DeviceLine line(&model);
        line.goneAfter = 3;
        line.comesBack = true;
        HeldWriteAsker seen;

        run(options, vars(twoStations), &line, &seen, false, multiStation);
        ASSERT_EQ(seen.results.size(), 4);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(seen.results[i].ok);
            EXPECT_EQ(seen.results[i].reason,
                      QString("the serial port went away before it was acknowledged (unplugged); it is not sent when "
                              "the port is back"));
        }
        // The driver drops a station's queued reads with a write it gives up.
        EXPECT_FALSE(seen.results[2].write);
        EXPECT_EQ(seen.results[2].reason,
                  QString("dropped by the driver with a write held back since the serial port went away"));
        EXPECT_EQ(model.value16(1, 1, 0x100), 0);
        EXPECT_EQ(model.value16(multiStation ? 2 : 1, 1, 0x104), 0);
        // What is asked for once the port is back goes out, and is not
        // dropped with the held ones.
        EXPECT_EQ(seen.results[3].var, QString("b1"));
        EXPECT_TRUE(seen.results[3].ok) << seen.results[3].reason.toStdString();
        EXPECT_EQ(model.value32(1, 2, 0x120), 77u);
        int held = 0;
        for (const ExchangeReport &r : seen.exchanges) {
            held += r.sent.heldBack ? 1 : 0;
            // Nothing was sent: the driver's "no reply" is not the variable's code.
            if (r.sent.heldBack) {
                for (const VarHealth &h : r.health)
                    EXPECT_EQ(h.code, 1);
            }
        }
        EXPECT_GT(held, 0);
    }
}

// Asks for several writes to one variable at once, as a broker's requesters may.
class RapidWriter : public Recorder
{
public:
    QList<RuntimeWrite> takeWrites() override
    {
        if (exchanges.size() < 5 || asked)
            return {};
        asked = true;
        QList<RuntimeWrite> writes;
        for (int v = 1; v <= 4; ++v) {
            RuntimeWrite w;
            w.tag = v;
            w.varIndex = 0;
            w.valueText = QString::number(v);
            w.encoded = encodeValue(1, w.valueText);
            writes.append(w);
        }
        return writes;
    }

private:
    bool asked = false;
};

TEST_F(PollLoop, AWriteReplacedByALaterOneEndsAtOnce)
{
    // The driver puts a write in the place of one to the same variable that
    // waits behind the head of its list: the second and third are never
    // sent. They stayed open to the end of the run (to the end of a
    // gateway's, whose 64 open writes then refused every request as busy).
    PollOptions options;
    options.exchangeCount = 30;
    DeviceLine line(&device);
    RapidWriter seen;

    EXPECT_EQ(run(options, vars(Variables), &line, &seen), ExitOk);
    ASSERT_EQ(seen.results.size(), 4);
    QStringList outcomes;
    for (const RequestEvent &e : seen.results)
        outcomes << QString("%1 %2 %3").arg(e.valueText, e.ok ? "ok" : "failed", e.unfinished ? "unfinished" : "");
    for (const RequestEvent &e : seen.results) {
        SCOPED_TRACE(outcomes.join(", ").toStdString());
        EXPECT_FALSE(e.unfinished);
        const bool replaced = e.valueText == "2" || e.valueText == "3";
        EXPECT_EQ(e.ok, !replaced);
        if (replaced) {
            EXPECT_TRUE(e.reason.startsWith("replaced by a later write to the same variable"))
                << e.reason.toStdString();
        }
    }
    EXPECT_EQ(device.value16(1, 1, 0x100), 4);
}

// Once every value has been read, writes one of them on a line that loses
// that frame, and keeps every value shown from then on.
class LostWriter : public Recorder
{
public:
    explicit LostWriter(DeviceLine *line) : line_(line) {}
    QList<QList<double>> shownAfterWrite;

    QList<RuntimeWrite> takeWrites() override
    {
        if (exchanges.size() < 5 || asked)
            return {};
        asked = true;
        line_->loseNext = true;
        RuntimeWrite w;
        w.varIndex = 0;
        w.valueText = "55";
        w.encoded = encodeValue(1, w.valueText);
        return {w};
    }
    void valueUpdated(const ValueUpdate &u) override
    {
        Recorder::valueUpdated(u);
        if (asked)
            shownAfterWrite.append(u.values);
    }

private:
    DeviceLine *line_;
    bool asked = false;
};

TEST_F(PollLoop, AValueIsShownAsReadNotAsAWriteTheDeviceNeverTook)
{
    // The driver puts a write's value into its cache as it sends it. A read
    // of arr[1], arr[2] or arr[3] showed arr[0] from there: 55, which the
    // device never heard, until arr[0] itself was read again (a pass later,
    // on a variable of 1,024 values).
    device.setValue16(1, 1, 0x101, 7);
    PollOptions options;
    options.exchangeCount = 12;
    options.retryLimit = 0;
    options.maxLossPercent = 100;
    DeviceLine line(&device);
    LostWriter seen(&line);
    run(options, vars(R"({"variables": [{"name": "arr", "type": "int16", "address": "100", "count": 4}]})"), &line,
        &seen);
    ASSERT_EQ(seen.results.size(), 1);
    EXPECT_FALSE(seen.results.first().ok);
    EXPECT_EQ(device.value16(1, 1, 0x100), 0);
    EXPECT_EQ(seen.exchanges.size(), 12); // the write, then arr[1] to arr[3] and more read well
    for (const QList<double> &values : qAsConst(seen.shownAfterWrite))
        EXPECT_EQ(values, QList<double>({0, 7, 0, 0}));
    EXPECT_EQ(seen.values.value("arr"), QList<double>({0, 7, 0, 0}));
}

TEST_F(PollLoop, A32BitWriteThatNoBlockCanCarryFailsAtOnce)
{
    // In blocks of one register a 32-bit value of variant A could not be
    // sent at all: the write stayed open to the end of the run, and without
    // a duration for ever. In variant B a float went out as two halves of
    // its bits, each of which the device acknowledged and could not take:
    // reported acknowledged, and the device held nothing of it.
    struct Case
    {
        int variant;
        int blockLen;
        const char *var;
        bool written;
    };
    const Case cases[] = {
        {0, 1, "total", false},    {0, 2, "total", true},     {1, 1, "total", true},
        {0, 1, "setpoint", false}, {1, 1, "setpoint", false}, {1, 2, "setpoint", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("variant %1, block %2, %3").arg(c.variant).arg(c.blockLen).arg(c.var).toStdString());
        Device::DeviceModel fresh;
        PollOptions options;
        options.exchangeCount = 12;
        options.variant = c.variant;
        options.blockLen = c.blockLen;
        const bool isFloat = QString(c.var) == "setpoint";
        options.writes = {{c.var, isFloat ? "12.5" : "70000"}};
        DeviceLine line(&fresh);
        Recorder seen;

        EXPECT_EQ(run(options, vars(R"({"variables": [
          {"name": "total",    "type": "int32", "address": "120"},
          {"name": "setpoint", "type": "float", "address": "200"}
        ]})"),
                      &line, &seen),
                  c.written ? ExitOk : ExitRequestFailed);
        ASSERT_EQ(seen.results.size(), 1);
        const RequestEvent &e = seen.results.first();
        EXPECT_EQ(e.ok, c.written) << e.reason.toStdString();
        EXPECT_FALSE(e.unfinished);
        if (!c.written) {
            EXPECT_TRUE(e.reason.contains("--block")) << e.reason.toStdString();
        }
        if (isFloat)
            EXPECT_EQ(fresh.floatValue(1, 0x200), c.written ? 12.5f : 0.0f);
        else
            EXPECT_EQ(fresh.value32(1, 2, 0x120), c.written ? 70000 : 0);
    }
}

TEST_F(PollLoop, AWriteNoDeviceAnswersIsNotCountedAsAcknowledged)
{
    // Station 0 of variant B is every device's: a write to it expects no
    // reply, and the driver reports it done once sent. It was shown and
    // counted as acknowledged, which nothing had done.
    for (int station : {1, 0}) {
        SCOPED_TRACE(station);
        Device::DeviceModel fresh;
        PollOptions options;
        options.exchangeCount = 8;
        options.variant = 1;
        options.stationNo = station;
        options.writes = {{"level", "9"}};
        DeviceLine line(&fresh);
        Recorder seen;

        EXPECT_EQ(run(options, vars(Variables), &line, &seen), ExitOk);
        ASSERT_EQ(seen.results.size(), 1);
        EXPECT_TRUE(seen.results.first().ok);
        EXPECT_EQ(seen.results.first().unanswered, station == 0);
        EXPECT_EQ(seen.summary.value("writes_ok").toInt(), 1);
        EXPECT_EQ(seen.summary.value("writes_unanswered").toInt(), station == 0 ? 1 : 0);
    }
}

} // namespace
