// Fault soak: the reference host and the simulator over a pseudo-terminal,
// the simulator dropping, corrupting, truncating and delaying replies at set
// rates from a set seed. One simulator runs the whole soak; two host sessions
// follow one another against it (variant A, then B), each writing a value of
// its own to every writable variable of two stations every two seconds for
// the whole session (--write-every), so that one driver load carries writes
// throughout, and one-shot reads. Checked at the end:
//   - no session hangs, none loses the link for good;
//   - every write the host queued got a result: acknowledged, or failed with
//     a failure code after the driver reported a given-up exchange;
//   - read back from the simulator's final state, every variable holds its
//     last acknowledged value, or a value of a failed write that came after
//     it (its acknowledgement may have been lost after the device took it);
//   - the simulator's memory, and the host's over its longest session, stay
//     flat.
//
// CORVALIN_SOAK_SECONDS (default 60) bounds the run, CORVALIN_SOAK_SEED
// (default 1) seeds the faults, CORVALIN_SOAK_RATE (default 0.04) is the
// chance of each fault kind per reply. Under AddressSanitizer the memory is
// not judged: its quarantine grows by design.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

double envNumber(const char *name, double fallback)
{
    const char *v = std::getenv(name);
    return v && std::atof(v) > 0 ? std::atof(v) : fallback;
}

struct SoakVar
{
    const char *name;
    const char *type;
    const char *address;
    int station;
    bool writable;
};

const SoakVar Vars[] = {
    {"s1_i16", "int16", "100", 1, true},  {"s1_i32", "int32", "110", 1, true},  {"s1_w16", "int16w", "120", 1, true},
    {"s1_w32", "int32w", "130", 1, true}, {"s1_f", "float", "140", 1, true},    {"s1_b25", "bit", "25", 1, true},
    {"s1_b12", "bit", "12", 1, true},     {"s1_b30", "bit", "30", 1, true},     {"s2_i16", "int16", "100", 2, true},
    {"s2_i32", "int32", "110", 2, true},  {"s2_w16", "int16w", "120", 2, true}, {"s2_w32", "int32w", "130", 2, true},
    {"s2_f", "float", "140", 2, true},    {"s2_b28", "bit", "28", 2, true},     {"s2_b29", "bit", "29", 2, true},
    {"s2_b31", "bit", "31", 2, true},     {"s1_b36", "bit", "36", 1, false},    {"s2_r", "int16", "200", 2, false},
};

bool isBit(const SoakVar &v)
{
    return QByteArray(v.type) == "bit";
}

// The value session n writes to variable k, as text; each differs from the
// one the session before wrote (bits alternate).
QString valueFor(int n, int k)
{
    const SoakVar &v = Vars[k];
    const QByteArray type(v.type);
    if (type == "bit")
        return QString::number((n + k) % 2);
    if (type == "float")
        return QString::number((n * 13 + k) % 9000 + 1) + ".5";
    if (type == "int32" || type == "int32w")
        return QString::number(100000 * n + k);
    return QString::number((n * 37 + k) % 30000 + 1);
}

// The writable status bits read 1 on a fresh device, words 0.
double initialValue(const SoakVar &v)
{
    return isBit(v) ? 1 : 0;
}

long rssKb(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression re("VmRSS:\\s+(\\d+)");
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : 0;
}

struct Session
{
    bool finished = false;
    int exitCode = -1;
    QList<QJsonObject> events;
    QList<long> rss; // the host's resident size, sampled as it ran

    QList<QJsonObject> all(const char *event) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &e : events)
            if (e.value("event").toString() == event)
                found << e;
        return found;
    }
    QJsonObject summary() const
    {
        const QList<QJsonObject> s = all("summary");
        return s.isEmpty() ? QJsonObject() : s.last();
    }
};

struct WriteOutcome
{
    int session;
    QString value;
    bool ok;
};

class FaultSoak : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QByteArray json = "{\"variables\": [\n";
        for (const SoakVar &v : Vars)
            json += QString(" {\"name\": \"%1\", \"type\": \"%2\", \"address\": \"%3\", \"station\": %4},\n")
                        .arg(v.name, v.type, v.address)
                        .arg(v.station)
                        .toUtf8();
        json.chop(2);
        json += "\n]}\n";
        varsFile = dir.filePath("vars.json");
        QFile f(varsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }

    // Starts the simulator; returns the line it serves on.
    QString startSim(QProcess &sim, const QStringList &args)
    {
        sim.start(CORVALIN_SIM_PATH, args);
        EXPECT_TRUE(sim.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        while (!sim.canReadLine() && t.elapsed() < 5000)
            sim.waitForReadyRead(100);
        const QString line = QString::fromUtf8(sim.readLine()).trimmed();
        const QString prefix = "corvalin-sim: serving on ";
        EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
        return line.mid(prefix.size());
    }

    QString stopSim(QProcess &sim)
    {
        sim.terminate();
        EXPECT_TRUE(sim.waitForFinished(10000)) << "the simulator did not stop";
        return QString::fromUtf8(sim.readAllStandardError());
    }

    Session runHost(const QString &port, const QStringList &args, double seconds, QProcess *sim = nullptr,
                    QList<long> *simRss = nullptr)
    {
        Session s;
        QProcess host;
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(CORVALIN_POLL_PATH,
                   QStringList() << varsFile << "--port" << port << "--json"
                                 << "--timeout"
                                 << "50"
                                 << "--duration" << QString::number(seconds) << args);
        if (!host.waitForStarted(5000))
            return s;
        QElapsedTimer t;
        t.start();
        // Bounded: the run, the grace the host gives unfinished writes, and
        // start and stop; longer is a hang.
        const qint64 limit = qint64(seconds * 1000) + 15000;
        QByteArray out;
        while (host.state() != QProcess::NotRunning && t.elapsed() < limit) {
            host.waitForFinished(250);
            out += host.readAllStandardOutput();
            if (host.state() != QProcess::NotRunning)
                s.rss << rssKb(host.processId());
            if (sim && simRss)
                *simRss << rssKb(sim->processId());
        }
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(5000);
            return s;
        }
        out += host.readAllStandardOutput();
        s.finished = true;
        s.exitCode = host.exitCode();
        for (const QByteArray &line : out.split('\n')) {
            if (!line.trimmed().isEmpty())
                s.events << QJsonDocument::fromJson(line).object();
        }
        return s;
    }

    QTemporaryDir dir;
    QString varsFile;
};

// Growth of the resident size from the first quarter of the samples to the
// largest of the second half, in KiB.
long growth(const QList<long> &samples)
{
    if (samples.size() < 8)
        return 0;
    const long early = samples.at(samples.size() / 4);
    long late = 0;
    for (int i = samples.size() / 2; i < samples.size(); ++i)
        late = std::max(late, samples.at(i));
    return late - early;
}

TEST_F(FaultSoak, WritesAreAcknowledgedAndHeldOrReportedFailed)
{
    const double total = envNumber("CORVALIN_SOAK_SECONDS", 60);
    const int seed = int(envNumber("CORVALIN_SOAK_SEED", 1));
    const QString rate = QString::number(envNumber("CORVALIN_SOAK_RATE", 0.04));
    const QString state = dir.filePath("state.json");

    QProcess sim;
    const QString port = startSim(sim,
                                  QStringList() << "--no-life"
                                                << "--seed" << QString::number(seed) << "--drop" << rate << "--corrupt"
                                                << rate << "--truncate" << rate << "--delay" << rate + ":120"
                                                << "--state-out" << state);
    ASSERT_FALSE(port.isEmpty());

    QHash<QString, QList<WriteOutcome>> history;
    QList<long> simRss, longestHostRss;
    int sessions = 0, hung = 0, linkLost = 0, silent = 0, failedWithoutNotice = 0, queued = 0, acknowledged = 0;
    int failed = 0, dropped = 0, onceOk = 0, onceFailed = 0;
    long exchanges = 0, successes = 0, retries = 0, givenUp = 0;
    QElapsedTimer clock;
    clock.start();

    for (int n = 1; clock.elapsed() < total * 1000; ++n) {
        // Half the soak each; the first is judged for the host's memory.
        const double seconds = std::max(10.0, total / 2);
        QStringList args;
        args << "--variant" << (n % 2 ? "A" : "B") << "--write-every"
             << "2"
             << "--write-at" << QString::number(0.5 + (n * 7 % 9) * 0.5) << "--once-at" << QString::number(1 + n % 4)
             << "--once"
             << "s1_i16"
             << "--once"
             << "s2_f";
        QHash<QString, QString> written;
        for (int k = 0; k < int(sizeof Vars / sizeof Vars[0]); ++k) {
            if (!Vars[k].writable)
                continue;
            written[Vars[k].name] = valueFor(n, k);
            args << "--write" << QString("%1=%2").arg(Vars[k].name, written[Vars[k].name]);
        }
        const Session s = runHost(port, args, seconds, &sim, &simRss);
        ++sessions;
        if (!s.finished) {
            ++hung;
            continue;
        }
        if (n == 1)
            longestHostRss = s.rss;
        if (s.exitCode != 0 && s.exitCode != 7)
            ++linkLost;

        const QJsonObject sum = s.summary();
        exchanges += sum.value("exchanges").toInt();
        successes += sum.value("successes").toInt();
        retries += sum.value("retries").toInt();
        givenUp += sum.value("failures").toInt();
        onceOk += sum.value("once_ok").toInt();
        onceFailed += sum.value("once_failed").toInt();

        QHash<int, QJsonObject> results;
        for (const QJsonObject &r : s.all("write_result"))
            results.insert(r.value("id").toInt(), r);
        QList<double> noticeTimes;
        for (const QJsonObject &c : s.all("change_notify"))
            noticeTimes << c.value("t_ms").toDouble();
        for (const QJsonObject &q : s.all("write_queued")) {
            ++queued;
            const QString var = q.value("var").toString();
            if (!results.contains(q.value("id").toInt())) {
                ++silent; // queued, and never heard of again
                continue;
            }
            const QJsonObject r = results.value(q.value("id").toInt());
            const bool ok = r.value("ok").toBool();
            const int code = r.value("code").toInt();
            if (ok) {
                ++acknowledged;
            } else {
                ++failed;
                const QString reason = r.value("reason").toString();
                if (reason.startsWith("dropped"))
                    ++dropped;
                // A failure is one the driver reported: a failure code, and a
                // ChangeNotify after the write was queued.
                const bool notified = std::any_of(noticeTimes.begin(), noticeTimes.end(),
                                                  [&](double t) { return t >= q.value("t_ms").toDouble(); });
                if (code == 0 || code == 1 || code == 100 || !notified || reason == "unfinished"
                    || reason == "never queued")
                    ++failedWithoutNotice;
            }
            history[var] << WriteOutcome{n, written.value(var), ok};
        }
    }
    const QString simSummary = stopSim(sim);

    // Read every variable back from the final state, on a clean line.
    QProcess check;
    const QString checkPort = startSim(check,
                                       QStringList() << "--no-life"
                                                     << "--init" << state);
    const Session last = runHost(checkPort, QStringList(), 4);
    stopSim(check);
    ASSERT_TRUE(last.finished);
    QHash<QString, double> finalValue;
    for (const QJsonObject &v : last.all("value"))
        finalValue[v.value("var").toString()] = v.value("value").toDouble();

    int held = 0, heldFailed = 0, wrong = 0;
    for (const SoakVar &v : Vars) {
        if (!v.writable)
            continue;
        const QList<WriteOutcome> &h = history.value(v.name);
        QList<double> allowed;
        int lastOk = -1;
        for (int i = 0; i < h.size(); ++i)
            if (h.at(i).ok)
                lastOk = i;
        allowed << (lastOk >= 0 ? h.at(lastOk).value.toDouble() : initialValue(v));
        for (int i = lastOk + 1; i < h.size(); ++i)
            allowed << h.at(i).value.toDouble();
        const double got = finalValue.value(v.name, -1);
        if (got == allowed.first())
            ++held;
        else if (allowed.contains(got))
            ++heldFailed;
        else {
            ++wrong;
            ADD_FAILURE() << v.name << " holds " << got << ", expected " << allowed.first();
        }
    }

    const QRegularExpressionMatch faults =
        QRegularExpression("faults drop (\\d+) corrupt (\\d+) truncate (\\d+) delay (\\d+)").match(simSummary);
    const long injected = faults.hasMatch() ? faults.captured(1).toLong() + faults.captured(2).toLong()
            + faults.captured(3).toLong() + faults.captured(4).toLong()
                                            : 0;
    std::printf("soak: %.0f s, %d host sessions, %ld exchanges (%ld good, %ld repeated, %ld given up), "
                "%ld faults injected (%s), writes %d queued, %d acknowledged, %d failed (%d dropped after a "
                "failure), %d lost silently; one-shot reads %d ok, %d failed; %d of %d variables hold their last "
                "acknowledged write, %d one of a later failed write; simulator memory grew %ld KiB, host %ld KiB "
                "over its %d s session\n",
                clock.elapsed() / 1000.0, sessions, exchanges, successes, retries, givenUp, injected,
                faults.hasMatch() ? faults.captured(0).toUtf8().constData() : "?", queued, acknowledged, failed,
                dropped, silent + failedWithoutNotice, onceOk, onceFailed, held, held + heldFailed + wrong, heldFailed,
                growth(simRss), growth(longestHostRss), int(std::max(10.0, total / 2)));

    EXPECT_EQ(hung, 0);
    EXPECT_EQ(linkLost, 0);
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(failedWithoutNotice, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(queued, 0);
    EXPECT_GT(injected, 0);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(growth(simRss), 1024);
    EXPECT_LE(growth(longestHostRss), 1024);
#endif
}

} // namespace
