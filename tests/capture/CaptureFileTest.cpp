// Capture files written and read back: the records of each exchange, the
// sidecar, a file read while it is still being written, rotation, and every
// kind of bad file refused with a message that says what is wrong.
#include "host/CaptureReader.h"
#include "host/CaptureSetup.h"
#include "host/CaptureWriter.h"
#include "host/ReplaySession.h"
#include "tests/capture/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <pcap/pcap.h>

#include <csignal>

#include <sys/resource.h>

using namespace Capture;

namespace {

Capture::Setup sampleSetup()
{
    Capture::Setup s;
    s.session = "0123456789abcdef";
    s.comWords = QVector<int>(Capture::Setup::ComWords, 0);
    s.comWords[4] = 16; // blockLen
    s.comWords[6] = 1;  // stationNo
    s.comWords[7] = 2;  // retryLimit
    SetupVar v;
    v.name = "level";
    v.dataType = 1;
    v.addrText = "100";
    v.defStation = 1;
    v.readStation = 1;
    s.variables << v;
    s.varsPath = "vars.json";
    s.driverPath = "libCorvalin.so";
    s.driverVersion = "1.0";
    s.driverSha1 = "00";
    return s;
}

// The host's write of 0x0141 to "level", as the capture records it.
HostCall levelWrite(int ownerId)
{
    HostCall call;
    call.kind = HostCall::SetRegisterData;
    call.hostText = "level";
    call.dataType = 1;
    call.addrText = "100";
    call.stationNo = 1;
    call.value = fromHex("41 01");
    call.count = 1;
    call.ownerKind = 1;
    call.ownerId = ownerId;
    return call;
}

RecordHeader wordRead(int retry = 0)
{
    RecordHeader h;
    h.kind = WordRead;
    h.dataType = 1;
    h.listKind = 0;
    h.frameNo = 1;
    h.frameCount = 1;
    h.retry = retry;
    h.expectedLen = 13;
    return h;
}

const char *const Request = "08 00 10 B0 04 00 11 01 00 DE";
const char *const Reply = "0B 00 10 B0 04 00 11 01 00 02 00 07 DF";

// One exchange of a word read; the reply record carries the driver's code.
void writeExchange(CaptureWriter &w, const QByteArray &reply, int code, qint64 t)
{
    w.request(wordRead(), fromHex(Request), t);
    RecordHeader h = wordRead();
    h.resultCode = code;
    w.reply(h, reply, t + 20000);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The timestamps of a file's records, in microseconds, in file order.
QList<qint64> recordTimes(const QString &path)
{
    QList<qint64> times;
    char message[PCAP_ERRBUF_SIZE] = "";
    pcap_t *p = pcap_open_offline(QFile::encodeName(path).constData(), message);
    if (!p)
        return times;
    pcap_pkthdr *h = nullptr;
    const u_char *data = nullptr;
    while (pcap_next_ex(p, &h, &data) == 1)
        times << qint64(h->ts.tv_sec) * 1000000 + h->ts.tv_usec;
    pcap_close(p);
    return times;
}

class CaptureFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char *name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(CaptureFileTest, ExchangesAndSidecarReadBackAsWritten)
{
    CaptureWriter w;
    QString error;
    ASSERT_TRUE(w.open(path("t.pcap"), sampleSetup(), 0, &error)) << error.toStdString();
    writeExchange(w, fromHex(Reply), 1, 1000000);
    w.addCall(levelWrite(7));
    w.stale(fromHex("0B 00"), 2000000);
    w.request(wordRead(), fromHex(Request), 2000100);
    w.stale(fromHex("0D 01"), 2000200); // taken for the reply, turned down
    RecordHeader none = wordRead();
    none.resultCode = 41;
    w.reply(none, QByteArray(), 2000300);
    w.close();
    ASSERT_TRUE(w.error().isEmpty()) << w.error().toStdString();

    const CaptureFile file = readCaptureFile(path("t.pcap"));
    ASSERT_TRUE(file.ok()) << file.error.toStdString();
    EXPECT_EQ(file.session, QString("0123456789abcdef"));
    EXPECT_EQ(file.part, 1);
    ASSERT_EQ(file.exchanges.size(), 2);
    const Exchange &first = file.exchanges.at(0);
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(first.requestBytes, fromHex(Request));
    EXPECT_EQ(first.request.direction, int(ToDevice));
    EXPECT_EQ(first.request.kind, int(WordRead));
    EXPECT_EQ(first.request.expectedLen, 13);
    EXPECT_EQ(first.request.resultCode, -1);
    EXPECT_EQ(first.requestUs, 1000000);
    EXPECT_EQ(first.replyBytes, fromHex(Reply));
    EXPECT_EQ(first.reply.resultCode, 1);
    EXPECT_EQ(first.replyUs, 1020000);
    const Exchange &second = file.exchanges.at(1);
    ASSERT_EQ(second.stale.size(), 1);
    EXPECT_EQ(second.stale.first(), fromHex("0B 00"));
    ASSERT_EQ(second.staleDuring.size(), 1);
    EXPECT_EQ(second.staleDuring.first(), fromHex("0D 01"));
    EXPECT_TRUE(second.hasReply);
    EXPECT_TRUE(second.replyBytes.isEmpty());
    EXPECT_EQ(second.reply.resultCode, 41);

    Capture::Setup s;
    ASSERT_TRUE(Capture::Setup::fromJson(readAll(sidecarPath(path("t.pcap"))), &s, &error)) << error.toStdString();
    EXPECT_EQ(s.session, QString("0123456789abcdef"));
    EXPECT_EQ(s.comWords, sampleSetup().comWords);
    ASSERT_EQ(s.variables.size(), 1);
    EXPECT_EQ(s.variables.first().addrText, QString("100"));
    EXPECT_TRUE(s.calls.isEmpty()); // they are beside it
    EXPECT_EQ(s.callCount, 1u);
    EXPECT_EQ(s.exchanges, 2u);
    EXPECT_TRUE(s.complete);
    const LoadedTrace t = loadTrace(path("t.pcap"), 0);
    ASSERT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    const QList<HostCall> calls = callsOf(t);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().beforeExchange, 2u);
    EXPECT_EQ(calls.first().value, fromHex("41 01"));
    EXPECT_EQ(calls.first().ownerId, 7);
}

// A line that babbles on through a long wait for silence: more stale bytes
// than a record holds go in several records, and the file reads on past
// them. One record cut to the snapshot length ended what could be read
// ("record 4: holds 65535 of its 103687 bytes").
TEST_F(CaptureFileTest, MoreStaleBytesThanARecordHoldsReadBackWhole)
{
    CaptureWriter w;
    QString error;
    ASSERT_TRUE(w.open(path("t.pcap"), sampleSetup(), 0, &error));
    writeExchange(w, fromHex(Reply), 1, 1000000);
    QByteArray babble;
    for (int i = 0; i < 150000; ++i)
        babble += char(i % 251);
    w.stale(babble, 1500000);
    writeExchange(w, fromHex(Reply), 1, 2000000);
    w.close();
    ASSERT_TRUE(w.error().isEmpty()) << w.error().toStdString();

    const CaptureFile file = readCaptureFile(path("t.pcap"));
    ASSERT_TRUE(file.ok()) << file.error.toStdString();
    ASSERT_EQ(file.exchanges.size(), 2);
    EXPECT_EQ(file.exchanges.at(1).stale.size(), 3);
    QByteArray read;
    for (const QByteArray &piece : file.exchanges.at(1).stale)
        read += piece;
    EXPECT_EQ(read, babble);
    EXPECT_TRUE(loadTrace(path("t.pcap"), 0).error.isEmpty());
}

// What a crash leaves: every record written so far is on disk and readable.
TEST_F(CaptureFileTest, FileIsReadableWhileStillOpen)
{
    CaptureWriter w;
    QString error;
    ASSERT_TRUE(w.open(path("t.pcap"), sampleSetup(), 0, &error));
    for (int i = 0; i < 3; ++i)
        writeExchange(w, fromHex(Reply), 1, 1000000 + i);
    w.request(wordRead(), fromHex(Request), 2000000);

    const CaptureFile file = readCaptureFile(path("t.pcap"));
    ASSERT_TRUE(file.ok()) << file.error.toStdString();
    ASSERT_EQ(file.exchanges.size(), 4);
    EXPECT_FALSE(file.exchanges.last().hasReply);
    Capture::Setup s;
    ASSERT_TRUE(Capture::Setup::fromJson(readAll(sidecarPath(path("t.pcap"))), &s, &error));
    EXPECT_FALSE(s.complete);
}

// What a full disk leaves: the file ends after its last whole record, and
// beside it a sidecar that does not call it complete, never half of a new one.
TEST_F(CaptureFileTest, AFileTheDiskCannotHoldEndsAfterItsLastWholeRecord)
{
    // No file may grow past the limit, as if the disk filled up then: the
    // sidecar written at the end does not fit below the first, and does below the second.
    for (const rlim_t limit : {rlim_t(400), rlim_t(4000)}) {
        SCOPED_TRACE(limit);
        const QString name = dir.filePath(QString("t%1.pcap").arg(limit));
        CaptureWriter w;
        QString error;
        ASSERT_TRUE(w.open(name, sampleSetup(), 0, &error));
        // The signal that would end the test is ignored, so the writes fail instead.
        struct rlimit before;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        struct rlimit small = before;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        for (int i = 0; i < 100; ++i)
            writeExchange(w, fromHex(Reply), 1, 1000000 + i);
        w.close();
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_TRUE(w.error().contains("File too large")) << w.error().toStdString();
        const CaptureFile file = readCaptureFile(name);
        ASSERT_TRUE(file.ok()) << file.error.toStdString();
        EXPECT_GE(file.exchanges.size(), 2);
        EXPECT_FALSE(QFileInfo::exists(sidecarPath(name) + ".tmp"));
        Capture::Setup s;
        ASSERT_TRUE(Capture::Setup::fromJson(readAll(sidecarPath(name)), &s, &error)) << error.toStdString();
        EXPECT_FALSE(s.complete);
    }
}

// Bytes this process has handed to write() so far.
qint64 bytesWritten()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A long run of writes: each call the host makes is one line beside the
// sidecar, and an open capture (as a crash leaves it) holds every call.
TEST_F(CaptureFileTest, EachCallIsOneLineAndAnOpenCaptureHoldsThemAll)
{
    CaptureWriter w;
    QString error;
    ASSERT_TRUE(w.open(path("t.pcap"), sampleSetup(), 0, &error));
    const qint64 before = bytesWritten();
    ASSERT_GE(before, 0) << "no /proc/self/io";
    const int calls = 1000;
    for (int i = 0; i < calls; ++i) {
        w.addCall(levelWrite(i + 1));
        writeExchange(w, fromHex(Reply), 1, 1000000 + i * 1000);
    }
    ASSERT_TRUE(w.error().isEmpty()) << w.error().toStdString();
    // The records and a line a call, some 350 kB: the sidecar with every
    // call so far, written again at each, came to 170 MB.
    EXPECT_LT(bytesWritten() - before, 1000000);

    const LoadedTrace open = loadTrace(path("t.pcap"), 0);
    ASSERT_TRUE(open.error.isEmpty()) << open.error.toStdString();
    const QList<HostCall> made = callsOf(open);
    ASSERT_EQ(made.size(), calls);
    EXPECT_EQ(made.last().ownerId, calls);
    EXPECT_EQ(made.last().beforeExchange, quint32(calls));

    // Closed: the sidecar counts them, and they stay beside it.
    w.close();
    Capture::Setup s;
    ASSERT_TRUE(Capture::Setup::fromJson(readAll(sidecarPath(path("t.pcap"))), &s, &error)) << error.toStdString();
    EXPECT_EQ(s.callCount, quint32(calls));
    EXPECT_TRUE(s.complete);
    const LoadedTrace closed = loadTrace(path("t.pcap"), 0);
    ASSERT_TRUE(closed.error.isEmpty()) << closed.error.toStdString();
    EXPECT_EQ(closed.calls, quint32(calls));

    // Without them the capture cannot be replayed as it ran.
    QFile::remove(callsPath(path("t.pcap")));
    EXPECT_TRUE(loadTrace(path("t.pcap"), 0)
                    .error.contains("counts 1000 host calls, the calls files beside the "
                                    "capture hold 0"));
}

// A long run of writes in parts: no sidecar grows with the calls of the run
// (each held them all, written again for every new part), and the calls of
// every part are read back in order.
TEST_F(CaptureFileTest, APartsSidecarHoldsNoCallsAndEveryPartsCallsAreReadInOrder)
{
    CaptureWriter w;
    QString error;
    ASSERT_TRUE(w.open(path("t.pcap"), sampleSetup(), 400, &error));
    const int exchanges = 12, callsEach = 20;
    for (int i = 0; i < exchanges; ++i) {
        for (int c = 0; c < callsEach; ++c)
            w.addCall(levelWrite(i * callsEach + c + 1));
        writeExchange(w, fromHex(Reply), 1, 1000000 + i * 1000);
    }
    w.close();
    ASSERT_TRUE(w.error().isEmpty()) << w.error().toStdString();
    const QStringList files = w.files();
    ASSERT_GE(files.size(), 3);
    const qint64 first = QFile(sidecarPath(files.first())).size();
    for (const QString &file : files)
        EXPECT_LT(QFile(sidecarPath(file)).size(), first + 200) << file.toStdString();

    const LoadedTrace t = loadTrace(files.last(), 0);
    ASSERT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    const QList<HostCall> calls = callsOf(t);
    ASSERT_EQ(calls.size(), exchanges * callsEach);
    for (int i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls.at(i).ownerId, i + 1);
        EXPECT_EQ(calls.at(i).beforeExchange, quint32(i / callsEach + 1));
    }
}

// A sidecar of the first format held the calls up to its writing; when the
// writer stopped before it was written again, the calls file beside it
// repeats those and holds the later ones. Each is read once, in order.
TEST_F(CaptureFileTest, TheCallsOfAFirstFormatSidecarAndThoseBesideItAreReadOnce)
{
    CaptureWriter w;
    QString error;
    ASSERT_TRUE(w.open(path("t.pcap"), sampleSetup(), 0, &error));
    for (int i = 0; i < 3; ++i) {
        w.addCall(levelWrite(i + 1));
        writeExchange(w, fromHex(Reply), 1, 1000000 + i * 1000);
    }
    w.close();
    QJsonObject sidecar = QJsonDocument::fromJson(readAll(sidecarPath(path("t.pcap")))).object();
    sidecar["format_version"] = 1;
    sidecar.remove("calls");
    sidecar["complete"] = false;
    QJsonArray held;
    for (int i = 0; i < 2; ++i) {
        HostCall call = levelWrite(i + 1);
        call.beforeExchange = quint32(i + 1);
        held.append(QJsonDocument::fromJson(callLine(call, i + 1)).object());
    }
    sidecar["host_calls"] = held;
    QFile f(sidecarPath(path("t.pcap")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(sidecar).toJson());
    f.close();

    const LoadedTrace t = loadTrace(path("t.pcap"), 0);
    ASSERT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    EXPECT_EQ(t.calls, 3u);
    const QList<HostCall> calls = callsOf(t);
    ASSERT_EQ(calls.size(), 3);
    for (int i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls.at(i).ownerId, i + 1);
        EXPECT_EQ(calls.at(i).beforeExchange, quint32(i + 1));
    }
}

TEST_F(CaptureFileTest, SizeLimitStartsNewPartsBetweenExchanges)
{
    CaptureWriter w;
    QString error;
    const qint64 limit = 400; // a file header, the note and a few exchanges
    ASSERT_TRUE(w.open(path("t.pcap"), sampleSetup(), limit, &error));
    // Each exchange is written once it is over, with the times it happened.
    const qint64 start = wallClockUs() - 10000000;
    for (int i = 0; i < 12; ++i)
        writeExchange(w, fromHex(Reply), 1, start + i * 30000);
    w.close();

    const QStringList files = w.files();
    ASSERT_GE(files.size(), 3);
    EXPECT_EQ(files.at(0), path("t.pcap"));
    EXPECT_EQ(files.at(1), path("t-2.pcap"));
    quint32 next = 1;
    for (int part = 1; part <= files.size(); ++part) {
        SCOPED_TRACE(part);
        const QString file = files.at(part - 1);
        EXPECT_LE(QFile(file).size(), limit);
        const CaptureFile c = readCaptureFile(file);
        ASSERT_TRUE(c.ok()) << c.error.toStdString();
        EXPECT_EQ(c.part, part);
        ASSERT_FALSE(c.exchanges.isEmpty());
        // The note that opens a later part goes no later than the exchange
        // after it (the first part opens before the run).
        const QList<qint64> times = recordTimes(file);
        ASSERT_GE(times.size(), 3);
        if (part > 1) {
            EXPECT_LE(times.at(0), times.at(1));
        }
        EXPECT_EQ(times.at(1), c.exchanges.first().requestUs);
        for (const Exchange &e : c.exchanges) {
            EXPECT_EQ(e.number, next++);
            EXPECT_TRUE(e.hasReply);
        }
        Capture::Setup s;
        ASSERT_TRUE(Capture::Setup::fromJson(readAll(sidecarPath(file)), &s, &error)) << error.toStdString();
        EXPECT_EQ(s.part, part);
        EXPECT_EQ(s.earlierParts.size(), part - 1);
        if (part > 1) {
            EXPECT_EQ(s.earlierParts.last(), QFileInfo(files.at(part - 2)).fileName());
        }
    }
    EXPECT_EQ(next, 13u);
}

// A pcap file of the given link type holding the given records.
QByteArray pcapFile(const QString &path, int linkType, const QList<QByteArray> &records)
{
    pcap_t *dead = pcap_open_dead(linkType, 65535);
    pcap_dumper_t *d = pcap_dump_open(dead, QFile::encodeName(path).constData());
    for (const QByteArray &r : records) {
        pcap_pkthdr h = {};
        h.caplen = h.len = bpf_u_int32(r.size());
        pcap_dump(reinterpret_cast<u_char *>(d), &h, reinterpret_cast<const u_char *>(r.constData()));
    }
    pcap_dump_close(d);
    pcap_close(dead);
    return readAll(path);
}

QByteArray record(int direction, quint32 exchange, const QByteArray &payload)
{
    RecordHeader h = wordRead();
    h.direction = direction;
    h.exchange = exchange;
    return encodeHeader(h) + payload;
}

struct BadFile
{
    const char *name;
    const char *message; // a part of the error
};

class BadCaptureFile : public CaptureFileTest, public ::testing::WithParamInterface<BadFile>
{};

TEST_P(BadCaptureFile, IsRefusedWithItsReason)
{
    const QByteArray note = record(Note, 0, sessionNote("5e55", 1));
    const QByteArray req = record(ToDevice, 1, fromHex(Request));
    const QByteArray rep = record(FromDevice, 1, fromHex(Reply));
    const QString name = GetParam().name;
    QByteArray bytes;
    if (name == "other link type") {
        bytes = pcapFile(path("x.pcap"), 1, {note, req, rep});
    } else if (name == "truncated record") {
        bytes = pcapFile(path("x.pcap"), LinkType, {note, req, rep});
        bytes.chop(5);
    } else if (name == "not pcap") {
        bytes = "{\"this\": \"is JSON\"}";
    } else if (name == "empty") {
        bytes.clear();
    } else if (name == "no records") {
        bytes = pcapFile(path("x.pcap"), LinkType, {});
    } else if (name == "no session note") {
        bytes = pcapFile(path("x.pcap"), LinkType, {req, rep});
    } else if (name == "unknown header version") {
        QByteArray bad = req;
        bad[0] = char(9);
        bytes = pcapFile(path("x.pcap"), LinkType, {note, bad, rep});
    } else if (name == "short header") {
        bytes = pcapFile(path("x.pcap"), LinkType, {note, req.left(12)});
    } else if (name == "reply without request") {
        bytes = pcapFile(path("x.pcap"), LinkType, {note, rep});
    } else if (name == "exchange missing") {
        bytes = pcapFile(path("x.pcap"), LinkType, {note, req, rep, record(ToDevice, 3, fromHex(Request))});
    } else if (name == "request without reply") {
        bytes = pcapFile(path("x.pcap"), LinkType, {note, req, record(ToDevice, 2, fromHex(Request))});
    }
    const CaptureFile file = readCaptureBytes(bytes, "x.pcap");
    ASSERT_FALSE(file.ok());
    EXPECT_TRUE(file.error.contains(GetParam().message)) << file.error.toStdString();
    EXPECT_TRUE(file.error.startsWith("x.pcap")) << file.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, BadCaptureFile,
                         ::testing::Values(BadFile{"other link type", "link type 1 (EN10MB), not 147"},
                                           BadFile{"truncated record", "record 3: cannot be read (truncated dump file"},
                                           BadFile{"not pcap", "not a pcap file"},
                                           BadFile{"empty", "the file is empty"},
                                           BadFile{"no records", "the file holds no records"},
                                           BadFile{"no session note", "does not begin with the session note"},
                                           BadFile{"unknown header version", "record 2: pseudo-header version 9"},
                                           BadFile{"short header", "pseudo-header of 20 bytes in a record of 12 bytes"},
                                           BadFile{"reply without request", "record 2: a reply to exchange 1"},
                                           BadFile{"exchange missing", "record 4: exchange 3 where 2 comes next"},
                                           BadFile{"request without reply", "record 3: exchange 1 has no reply"}),
                         [](const ::testing::TestParamInfo<BadFile> &info) {
                             return QString(info.param.name).replace(' ', '_').toStdString();
                         });

TEST_F(CaptureFileTest, TruncatedFileKeepsTheExchangesBeforeTheCut)
{
    CaptureWriter w;
    QString error;
    ASSERT_TRUE(w.open(path("t.pcap"), sampleSetup(), 0, &error));
    for (int i = 0; i < 3; ++i)
        writeExchange(w, fromHex(Reply), 1, 1000000 + i);
    w.close();
    QByteArray bytes = readAll(path("t.pcap"));
    bytes.chop(3);
    const CaptureFile file = readCaptureBytes(bytes, "t.pcap");
    EXPECT_FALSE(file.ok());
    EXPECT_EQ(file.exchanges.size(), 2);
}

TEST(CaptureSetupTest, BadSidecarsAreRefusedWithTheirReason)
{
    QJsonObject good = sampleSetup().toJson();
    QString error;
    Capture::Setup s;
    ASSERT_TRUE(Capture::Setup::fromJson(QJsonDocument(good).toJson(), &s, &error)) << error.toStdString();

    struct Case
    {
        const char *key;
        QJsonValue value;
        const char *message;
    };
    QJsonArray shortWords;
    shortWords.append(1);
    QJsonObject shortCom = good.value("com_info").toObject();
    shortCom["words"] = shortWords;
    QJsonArray badCall;
    QJsonObject call;
    call["call"] = "Reboot";
    badCall.append(call);
    const Case cases[] = {
        {"format", "something else", "not a capture sidecar"},
        {"format_version", 7, "sidecar format version 7"},
        {"link_type", 1, "link type 1, not 147"},
        {"session", 5, "\"session\" is not a text"},
        {"com_info", shortCom, "1 words, not 19"},
        {"part", 2, "part 2 names 0 earlier parts"},
        {"host_calls", badCall, "host call 1"},
        {"calls", -1, "\"calls\" is not a whole number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        QJsonObject o = good;
        o[c.key] = c.value;
        EXPECT_FALSE(Capture::Setup::fromJson(QJsonDocument(o).toJson(), &s, &error));
        EXPECT_TRUE(error.contains(c.message)) << error.toStdString();
    }
    // A sidecar of the first format, which held the calls itself, is read.
    QJsonObject first = good;
    first["format_version"] = 1;
    first.remove("calls");
    const QJsonObject one = QJsonDocument::fromJson(callLine(levelWrite(3), 1)).object();
    first["host_calls"] = QJsonArray({one});
    ASSERT_TRUE(Capture::Setup::fromJson(QJsonDocument(first).toJson(), &s, &error)) << error.toStdString();
    ASSERT_EQ(s.calls.size(), 1);
    EXPECT_EQ(s.calls.first().ownerId, 3);
    EXPECT_EQ(s.callCount, 1u);

    EXPECT_FALSE(Capture::Setup::fromJson("not json", &s, &error));
    EXPECT_TRUE(error.startsWith("not JSON")) << error.toStdString();
}

TEST(CapturePartPath, NamesPartsBeforeTheExtension)
{
    EXPECT_EQ(partPath("/tmp/a/trace.pcap", 1), QString("/tmp/a/trace.pcap"));
    EXPECT_EQ(partPath("/tmp/a/trace.pcap", 3), QString("/tmp/a/trace-3.pcap"));
    EXPECT_EQ(partPath("trace.pcap", 2), QString("trace-2.pcap"));
    EXPECT_EQ(partPath("trace", 2), QString("trace-2"));
}

} // namespace
