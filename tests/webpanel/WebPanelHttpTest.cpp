// The poll tool's web panel over HTTP on loopback, as a hostile or careless
// client reaches it: what it refuses, and that it serves on afterwards.
#include "host/PollStatistics.h"
#include "host/web/WebPanel.h"
#include "tools/web/HttpServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends one request to 127.0.0.1:port (then closes the sending side when
// thenClose: the client has gone) and reads the answer until the server
// closes (it keeps no connection alive); empty when nothing could be sent.
std::string roundTrip(int port, const std::string &request, bool thenClose = false)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return std::string();
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
        && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        if (thenClose)
            shutdown(fd, SHUT_WR);
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// GET path from 127.0.0.1:port as a JSON object; empty without an answer.
QJsonObject getJson(int port, const std::string &path)
{
    const std::string answer =
        roundTrip(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos
        ? QJsonObject()
        : QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(body + 4))).object();
}

// A variable of the panel: a word of dataType at address (count registers),
// shown in decimal with its scale and unit.
PanelVarDef panelVar(const char *name, const char *address, int dataType = 1, int count = 1, double scale = 1,
                     const QString &unit = QString())
{
    PanelVarDef v;
    v.name = name;
    v.address = address;
    v.dataType = dataType;
    v.count = count;
    v.view = makeView(dataType, ValueFormat::Dec, scale, 0, unit);
    return v;
}

class WebPanelHttp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel_.reset(new WebPanel({panelVar("speed", "110")}));
        WebPanelSettings settings;
        QString error;
        ASSERT_TRUE(panel_->start(settings, &error)) << error.toStdString();
        port_ = QUrl(panel_->url()).port();
        ASSERT_GT(port_, 0);
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

    std::string post(const std::string &path, const std::string &body,
                     const std::string &type = "application/json") const
    {
        return roundTrip(port_,
                         "POST " + path + " HTTP/1.1\r\n" + host() + "Content-Type: " + type
                             + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    std::unique_ptr<WebPanel> panel_;
    int port_ = 0;
};

TEST_F(WebPanelHttp, ADeeplyNestedBodyIsRefusedAndThePanelServesOn)
{
    // 1,000 levels in 2,000 bytes, within the size limit: parsed, it took the
    // server's thread past its stack and the whole poll tool with it.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const struct
    {
        std::string body;
        const char *status;
        const char *says;
    } cases[] = {
        {deep, "HTTP/1.1 400", "nested too deeply"},
        {"{\"var\": [[[[[[[[[[\"speed\"]]]]]]]]]]}", "HTTP/1.1 400", "nested too deeply"},
        // Every body is one flat object. Parsed, the array a repeated key
        // replaces was never freed: 33 kB a request of 4 kB.
        {"{\"var\": \"speed\", \"a\": [1, 2], \"a\": 0}", "HTTP/1.1 400", "nested too deeply"},
        // Brackets inside a string are text.
        {"{\"var\": \"[[[[[[[[[[[[[[[[[[[[\"}", "HTTP/1.1 400", "no variable"},
        {"{\"var\": \"speed\"}", "HTTP/1.1 202", "ticket"},
    };
    for (const auto &c : cases) {
        const std::string answer = post("/api/read", c.body);
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << c.body.substr(0, 40) << ": " << answer;
        EXPECT_NE(answer.find(c.says), std::string::npos) << c.body.substr(0, 40) << ": " << answer;
    }
    const std::string after = roundTrip(port_, "GET /api/variables HTTP/1.1\r\n" + host() + "\r\n");
    EXPECT_EQ(after.compare(0, 12, "HTTP/1.1 200"), 0) << after;
}

// A value of several that no read has fetched yet is null and "-" on the
// page, as in the table and the JSON output, not the 0 the cache starts with.
TEST(WebPanelValues, AValueNoReadHasFetchedIsShownAsNone)
{
    WebPanel panel({panelVar("arr", "100", 1, 3)});
    WebPanelSettings settings;
    QString error;
    ASSERT_TRUE(panel.start(settings, &error)) << error.toStdString();
    const int port = QUrl(panel.url()).port();
    ValueUpdate u;
    u.varIndex = 0;
    u.var = "arr";
    u.values = {-7, 0, 5};
    u.read = {true, false, true};
    panel.valueUpdated(u);
    const std::string answer =
        roundTrip(port, "GET /api/variables HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(body + 4)))
                                .object()
                                .value("variables")
                                .toArray()
                                .at(0)
                                .toObject();
    EXPECT_EQ(row.value("value").toArray(), QJsonArray({-7, QJsonValue(), 5})) << answer;
    EXPECT_EQ(row.value("text").toString(), QString("-7, -, 5")) << answer;
    // A write would set its first value alone: the page offers none.
    EXPECT_EQ(row.value("writable"), QJsonValue(false)) << answer;
    panel.stop();
}

// The panel is up before the run has opened its port: the line is not "up"
// then, as the page said from its first snapshot on, also of a port that
// was never opened.
TEST(WebPanelValues, TheLineIsNotUpBeforeTheRunHasOpenedIt)
{
    WebPanel panel({panelVar("level", "100")});
    WebPanelSettings settings;
    QString error;
    ASSERT_TRUE(panel.start(settings, &error)) << error.toStdString();
    const int port = QUrl(panel.url()).port();
    const auto link = [port] { return getJson(port, "/api/variables").value("link").toObject(); };
    EXPECT_EQ(link().value("line_open"), QJsonValue(false));
    EXPECT_EQ(link().value("line_up"), QJsonValue(false));
    RunStart start;
    panel.runStarted(start);
    EXPECT_EQ(link().value("line_open"), QJsonValue(true));
    EXPECT_EQ(link().value("line_up"), QJsonValue(true));
    panel.lineLost(100, "unplugged");
    EXPECT_EQ(link().value("line_up"), QJsonValue(false));
    panel.stop();
}

// A variable whose exchange was to be repeated when the line went says so
// while the line is away: "0 retrying" stood there through an outage in
// which nothing was sent.
TEST(WebPanelValues, AnExchangeTheLossCutShortIsNotShownRetrying)
{
    WebPanel panel({panelVar("level", "100"), panelVar("speed", "110")});
    WebPanelSettings settings;
    QString error;
    ASSERT_TRUE(panel.start(settings, &error)) << error.toStdString();
    const int port = QUrl(panel.url()).port();
    const auto codeTexts = [port] {
        QStringList out;
        for (const QJsonValue &v : getJson(port, "/api/variables").value("variables").toArray())
            out.append(v.toObject().value("code_text").toString());
        return out.join(", ").toStdString();
    };
    panel.runStarted(RunStart());
    const auto exchange = [&panel](int varIndex, ExchangeOutcome outcome, int code) {
        ExchangeReport r;
        r.outcome = outcome;
        r.code = code;
        r.varIndexes = {varIndex};
        panel.replyReceived(r);
    };
    exchange(1, OutcomeDone, 1);
    exchange(0, OutcomeRetrying, 0);
    EXPECT_EQ(codeTexts(), "retrying, ok");
    panel.lineLost(100, "unplugged");
    EXPECT_EQ(codeTexts(), "line lost, ok");
    panel.lineBack(200);
    EXPECT_EQ(codeTexts(), "retrying, ok");
    panel.lineLost(300, "unplugged");
    exchange(0, OutcomeDone, 1);
    EXPECT_EQ(codeTexts(), "ok, ok");
    panel.stop();
}

// The trend's history gives each value as the table gives it: it gave a
// float's 59.900001525878906 and a scaled 63.400000000000006 where the table
// said 59.9 and 63.4.
TEST(WebPanelValues, HistoryHoldsTheValuesTheTableShows)
{
    WebPanel panel({panelVar("wave", "200", 5, 2), panelVar("temp", "100", 1, 1, 0.1, "°C")});
    WebPanelSettings settings;
    QString error;
    ASSERT_TRUE(panel.start(settings, &error)) << error.toStdString();
    const int port = QUrl(panel.url()).port();
    const auto get = [port](const std::string &path) { return getJson(port, path); };
    const double raws[] = {static_cast<double>(59.9f), 634};
    for (int i = 0; i < 2; ++i) {
        ValueUpdate u;
        u.varIndex = i;
        u.tMs = 100;
        u.values = {raws[i]};
        panel.valueUpdated(u);
    }
    const QJsonArray variables = get("/api/variables").value("variables").toArray();
    for (int i = 0; i < 2; ++i) {
        const QString name = variables.at(i).toObject().value("name").toString();
        SCOPED_TRACE(name.toStdString());
        const double shown = variables.at(i).toObject().value("value").toArray().at(0).toDouble();
        const QJsonArray points = get("/api/history?var=" + name.toStdString()).value("points").toArray();
        ASSERT_EQ(points.size(), 1);
        const double point = points.at(0).toArray().at(1).toDouble();
        EXPECT_EQ(point, shown) << QString::number(point, 'g', 17).toStdString();
        EXPECT_EQ(shown, i == 0 ? 59.9 : 63.4);
    }
    panel.stop();
}

// A write given as a JSON number is the value the number is, in the text the
// event log and the page's result show: it went on as 0.10000000000000001,
// 0.3 bar as 0.29999999999999999, and 1e-7 was refused as
// "setpoint=9.9999999999999995e-08".
TEST(WebPanelWrites, ANumberIsTakenAsItsShortestText)
{
    WebPanel panel({panelVar("setpoint", "300", 5, 2), panelVar("level", "110", 1, 1, 0.1, "bar")});
    WebPanelSettings settings;
    settings.writes = true;
    QString error;
    ASSERT_TRUE(panel.start(settings, &error)) << error.toStdString();
    const QUrl url(panel.url());
    const std::string token = url.fragment().mid(QString("token=").size()).toStdString();
    const struct
    {
        const char *body;
        const char *status;
        const char *valueText; // queued, or what the refusal says
    } cases[] = {
        {"{\"var\": \"setpoint\", \"value\": 0.1}", "HTTP/1.1 202", "0.1"},
        {"{\"var\": \"level\", \"value\": 0.3}", "HTTP/1.1 202", "0.3"},
        {"{\"var\": \"setpoint\", \"value\": 1e-7}", "HTTP/1.1 400", "setpoint=0.0000001:"},
    };
    for (const auto &c : cases) {
        const std::string body = c.body;
        const std::string answer =
            roundTrip(url.port(),
                      "POST /api/write HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(url.port())
                          + "\r\nContent-Type: application/json\r\nX-Corvalin-Token: " + token
                          + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << body << ": " << answer;
        const QList<RuntimeWrite> queued = panel.takeWrites();
        if (answer.compare(0, 12, "HTTP/1.1 202") == 0) {
            ASSERT_EQ(queued.size(), 1) << body;
            EXPECT_EQ(queued.first().valueText.toStdString(), std::string(c.valueText)) << body;
        } else {
            EXPECT_NE(answer.find(c.valueText), std::string::npos) << body << ": " << answer;
        }
    }
    panel.stop();
}

// A media type is told in any case, with or without parameters: a client
// that wrote "Application/JSON" was refused with 415, and one that sent
// "application/jsonp" was taken.
TEST_F(WebPanelHttp, TheBodyTypeIsJsonInAnyCase)
{
    const struct
    {
        const char *type;
        const char *status;
    } cases[] = {
        {"application/json", "HTTP/1.1 202"},
        {"Application/JSON", "HTTP/1.1 202"},
        {"application/json; charset=utf-8", "HTTP/1.1 202"},
        {"APPLICATION/JSON;charset=UTF-8", "HTTP/1.1 202"},
        {"application/json ; charset=utf-8", "HTTP/1.1 202"},
        {"application/jsonp", "HTTP/1.1 415"},
        {"application/json-seq", "HTTP/1.1 415"},
        {"text/plain", "HTTP/1.1 415"},
        {"", "HTTP/1.1 415"},
    };
    for (const auto &c : cases) {
        const std::string answer = post("/api/read", "{\"var\": \"speed\"}", c.type);
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << c.type << ": " << answer;
    }
}

// The server a request names is one, and the request line's counts: a second
// Host header (one another server in front may have taken) was passed over
// for the first, and a request line that named the server
// ("GET http://127.0.0.1:PORT/...") got no answer at all.
TEST_F(WebPanelHttp, TheServerARequestNamesIsOneAndChecked)
{
    const std::string at = "127.0.0.1:" + std::to_string(port_);
    const struct
    {
        std::string request;
        const char *status;
    } cases[] = {
        {"GET /api/variables HTTP/1.1\r\nHost: " + at + "\r\nHost: attacker.example\r\n", "HTTP/1.1 400"},
        {"GET /api/variables HTTP/1.1\r\nHost: " + at + "\r\nhost: " + at + "\r\n", "HTTP/1.1 400"},
        {"GET http://" + at + "/api/variables HTTP/1.1\r\nHost: " + at + "\r\n", "HTTP/1.1 200"},
        {"HEAD HTTP://LOCALHOST:" + std::to_string(port_) + "/ HTTP/1.1\r\n", "HTTP/1.1 200"},
        {"GET http://attacker.example:" + std::to_string(port_) + "/api/variables HTTP/1.1\r\nHost: " + at + "\r\n",
         "HTTP/1.1 421"},
        {"GET https://" + at + "/api/variables HTTP/1.1\r\nHost: " + at + "\r\n", "HTTP/1.1 400"},
    };
    for (const auto &c : cases) {
        const std::string answer = roundTrip(port_, c.request + "\r\n");
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << c.request << ": " << answer;
    }
}

// A body has one end: with two Content-Length headers the first was taken
// and the request served, so that a reader in front that took the other one
// saw another request in the rest; a length that is no number of bytes was
// read as one.
TEST_F(WebPanelHttp, ABodyHasOneLengthInDigits)
{
    const std::string body = "{\"var\": \"speed\"}";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const struct
    {
        std::string headers;
        const char *status;
    } cases[] = {
        {length, "HTTP/1.1 202"},
        {length + "Content-Length: 5\r\n", "HTTP/1.1 400"},
        {length + length, "HTTP/1.1 400"},
        {length + "Transfer-Encoding: chunked\r\n", "HTTP/1.1 400"},
        // Not a number of bytes: read as 1, 16 and 0, and served.
        {"Content-Length: 1e3\r\n", "HTTP/1.1 400"},
        {"Content-Length: +" + std::to_string(body.size()) + "\r\n", "HTTP/1.1 400"},
        {"Content-Length: 0x10\r\n", "HTTP/1.1 400"},
        {"Content-Length: " + std::to_string(body.size()) + " \r\n", "HTTP/1.1 202"},
    };
    for (const auto &c : cases) {
        const std::string answer = roundTrip(port_,
                                             "POST /api/read HTTP/1.1\r\n" + host()
                                                 + "Content-Type: application/json\r\n" + c.headers + "\r\n" + body);
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << c.headers << ": " << answer;
    }
    const std::string chunks = "10\r\n" + body + "\r\n0\r\n\r\n";
    const std::string answer =
        roundTrip(port_,
                  "POST /api/read HTTP/1.1\r\n" + host()
                      + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks);
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 202"), 0) << answer;
}

// HEAD is answered as GET without the body; a method a page or an API path
// does not take is 405, not 404: "curl -I" on the page was told 404.
TEST_F(WebPanelHttp, EachPathAnswersItsMethodsAndHeadAsGet)
{
    const struct
    {
        const char *request;
        const char *status;
        bool body;
    } cases[] = {
        {"GET /", "HTTP/1.1 200", true},
        {"HEAD /", "HTTP/1.1 200", false},
        {"HEAD /panel.js", "HTTP/1.1 200", false},
        {"HEAD /api/variables", "HTTP/1.1 200", false},
        {"HEAD /api/stream", "HTTP/1.1 405", false},
        {"HEAD /nothing", "HTTP/1.1 404", false},
        {"POST /", "HTTP/1.1 405", true},
        {"DELETE /api/variables", "HTTP/1.1 405", true},
    };
    for (const auto &c : cases) {
        const std::string answer = roundTrip(port_, std::string(c.request) + " HTTP/1.1\r\n" + host() + "\r\n");
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << c.request << ": " << answer;
        const size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.request << ": " << answer;
        EXPECT_EQ(answer.size() > end + 4, c.body) << c.request << ": " << answer;
        EXPECT_NE(answer.find("Content-Length: "), std::string::npos) << c.request << ": " << answer;
    }
}

// 403 says that writes are off, and only that: any refusal whose words held
// "off" (no variable "kickoff", a value "off") was a 403 too.
TEST_F(WebPanelHttp, OnlyWritesOffAreForbidden)
{
    const struct
    {
        const char *path;
        const char *body;
        const char *status;
    } cases[] = {
        {"/api/write", "{\"var\": \"speed\", \"value\": \"1\"}", "HTTP/1.1 403"},
        {"/api/read", "{\"var\": \"kickoff\"}", "HTTP/1.1 400"},
        {"/api/read", "{\"var\": \"speed\"}", "HTTP/1.1 202"},
    };
    for (const auto &c : cases) {
        const std::string answer = post(c.path, c.body);
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << c.path << " " << c.body << ": " << answer;
    }
}

// A request whose body stops short of its Content-Length never came whole,
// even when what came is a request of its own: nothing is done with it.
TEST_F(WebPanelHttp, ABodyShorterThanItsLengthIsRefused)
{
    const std::string body = "{\"var\": \"speed\"}";
    const std::string answer =
        roundTrip(port_,
                  "POST /api/read HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nContent-Length: "
                      + std::to_string(body.size() + 20) + "\r\n\r\n" + body,
                  true);
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 400"), 0) << answer;
    EXPECT_EQ(answer.find("ticket"), std::string::npos) << answer;
    EXPECT_TRUE(panel_->takeWrites().isEmpty());
}

// A cross-site page's fetch with the token header or a JSON body goes only
// after a preflight; the server must not be the one to say yes to it.
TEST_F(WebPanelHttp, ACrossSitePreflightIsRefused)
{
    for (const char *path : {"/api/write", "/api/read"}) {
        const std::string answer =
            roundTrip(port_,
                      std::string("OPTIONS ") + path + " HTTP/1.1\r\n" + host()
                          + "Origin: http://attacker.example\r\n"
                            "Access-Control-Request-Method: POST\r\n"
                            "Access-Control-Request-Headers: content-type,x-corvalin-token\r\n\r\n");
        EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 403"), 0) << path << ": " << answer;
        EXPECT_EQ(answer.find("Access-Control-Allow"), std::string::npos) << path << ": " << answer;
    }
}

// Ctrl-C ends the tool at once: civetweb's accepting thread, waiting on its
// socket 2 s at a time, used to hold the stop until its wait ran out.
TEST_F(WebPanelHttp, StoppingTakesNoWait)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto begin = std::chrono::steady_clock::now();
    panel_->stop();
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(tookMs, 1000);
    EXPECT_TRUE(roundTrip(port_, "GET /api/variables HTTP/1.1\r\n" + host() + "\r\n").empty());
}

// Connections that send half a request and wait hold the server's threads
// only a second each: a page's request behind three threads' worth of them
// used to wait 15 s.
TEST_F(WebPanelHttp, HalfSentRequestsDoNotStallThePanel)
{
    std::vector<int> idle;
    for (int i = 0; i < 48; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        const std::string half = "GET / HTTP/1.1\r\n" + host();
        send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    }
    const auto begin = std::chrono::steady_clock::now();
    const std::string answer = roundTrip(port_, "GET /api/variables HTTP/1.1\r\n" + host() + "\r\n");
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
    EXPECT_LT(tookMs, 8000);
}

// A port another program listens on is named as such: every failure to
// listen was "Failed to setup server ports", civetweb's words for them all.
TEST(HttpServerStart, APortInUseIsSaidToBe)
{
    Web::HttpServer first;
    std::string error;
    ASSERT_TRUE(first.start(Web::ServerSettings(), &error)) << error;
    Web::ServerSettings same;
    same.port = first.port();
    Web::HttpServer second;
    EXPECT_FALSE(second.start(same, &error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A page that stops reading is owed a fresh snapshot once a mebibyte of
// updates waits for it: 64 updates of a big panel were kept whole, 8 such
// pages on 5,000 variables took the poll tool from 54 MB to 145 MB.
TEST(HttpServerStream, AClientThatStopsReadingLagsByBytes)
{
    Web::HttpServer server;
    server.stream("/s", [] { return std::string("fresh"); });
    std::string error;
    ASSERT_TRUE(server.start(Web::ServerSettings(), &error)) << error;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096; // the page's window: it takes little before it stops
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const std::string request = "GET /s HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string got;
    char buf[65536];
    for (ssize_t n; got.find("data: fresh\n\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ASSERT_EQ(occurrences(got, "event: snapshot"), 1u) << got;

    const int sent = 30; // of 200 KB: far fewer messages than 64
    for (int i = 0; i < sent; ++i)
        server.broadcast("update", std::string(200 * 1024, 'u'));
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(fd);
    // At least one fresh snapshot in place of what waited; a page read slowly
    // may fall behind again while the rest goes out.
    EXPECT_GE(occurrences(got, "event: snapshot"), 2u);
    EXPECT_LT(occurrences(got, "event: update"), static_cast<size_t>(sent));
}

} // namespace
