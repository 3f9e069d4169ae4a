#include "SimPanel.h"

#include "tools/web/HttpServer.h"
#include "tools/web/RequestGuard.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <limits>

using Web::HttpRequest;
using Web::HttpResponse;

// The page lives in the program; its resources are registered by hand.
static void registerSimPanelResources()
{
    Q_INIT_RESOURCE(simpanel);
}

namespace Device {

namespace {

const auto pumpInterval = std::chrono::milliseconds(500);
const int wordsPerView = 256;
const int nonZeroShown = 256;

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string resource(const char *path)
{
    QFile f(QString(":/simpanel/") + path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

QString hex4(int v)
{
    return QString("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

bool areaFrom(const QString &text, Area *area)
{
    if (text.compare("D", Qt::CaseInsensitive) == 0)
        *area = AreaD;
    else if (text.compare("W", Qt::CaseInsensitive) == 0)
        *area = AreaW;
    else
        return false;
    return true;
}

// A whole number from JSON: a number, or text in decimal or 0x hex (or plain
// hex when `hex`), within [low, high].
bool intFrom(const QJsonValue &v, bool hex, qint64 low, qint64 high, qint64 *out)
{
    bool ok = false;
    qint64 n = 0;
    if (v.isDouble()) {
        const double d = v.toDouble();
        ok = d == static_cast<double>(static_cast<qint64>(d));
        n = static_cast<qint64>(d);
    } else if (v.isString()) {
        QString t = v.toString().trimmed();
        if (t.startsWith("0x", Qt::CaseInsensitive))
            n = t.mid(2).toLongLong(&ok, 16);
        else
            n = t.toLongLong(&ok, hex ? 16 : 10);
    }
    if (!ok || n < low || n > high)
        return false;
    *out = n;
    return true;
}

bool fromJsonBody(const HttpRequest &req, QJsonObject *body)
{
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *body = doc.object();
    return true;
}

} // namespace

SimPanel::SimPanel(DeviceModel &model, SimServer &server) : m_model(model), m_sim(server), m_faults(server.faults())
{
    registerSimPanelResources();
}

SimPanel::~SimPanel()
{
    stop();
}

bool SimPanel::start(const std::string &address, int port, const QString &linePath, QString *error)
{
    m_linePath = linePath;
    m_server.reset(new Web::HttpServer);
    Web::HttpServer &s = *m_server;
    s.asset("/", "text/html; charset=utf-8", resource("index.html"));
    s.asset("/sim.js", "text/javascript; charset=utf-8", resource("sim.js"));
    s.asset("/sim.css", "text/css; charset=utf-8", resource("sim.css"));
    s.get("/api/state", [this](const HttpRequest &) { return HttpResponse::json(compact(stateJson())); });
    s.get("/api/words", [this](const HttpRequest &req) { return words(req); });
    s.post(
        "/api/word", [this](const HttpRequest &req) { return setWord(req); }, true);
    s.post(
        "/api/faults", [this](const HttpRequest &req) { return setFaults(req); }, true);
    s.stream("/api/stream", [this] { return compact(stateJson()); });

    Web::ServerSettings settings;
    settings.address = address;
    settings.port = port;
    settings.token = Web::newToken();
    if (settings.token.empty()) {
        *error = "no random token for the web panel (cannot read /dev/urandom)";
        return false;
    }
    std::string why;
    if (!s.start(settings, &why)) {
        *error = QString::fromStdString("--http: " + why);
        m_server.reset();
        return false;
    }
    m_stopping = false;
    m_pump = std::thread(&SimPanel::pumpLoop, this);
    return true;
}

void SimPanel::stop()
{
    if (!m_server)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pumpMutex);
        m_stopping = true;
    }
    m_pumpWake.notify_all();
    if (m_pump.joinable())
        m_pump.join();
    m_server->stop();
    m_server.reset();
}

QString SimPanel::url() const
{
    if (!m_server)
        return QString();
    return QString::fromStdString(m_server->url() + "#token=" + m_server->token());
}

QJsonObject SimPanel::stateJson() const
{
    const DeviceStats st = m_model.stats();
    const FaultCounts fc = m_faults.counts();
    const FaultRates fr = m_faults.rates();
    QJsonObject stats;
    stats["requests"] = static_cast<double>(st.requests);
    // The replies that went out, as the summary line counts them: the model
    // answers the dropped and superseded ones too.
    stats["replies"] = static_cast<double>(m_sim.repliesSent());
    stats["ignored"] = static_cast<double>(st.ignored);
    stats["writes"] = static_cast<double>(st.writes);
    stats["dropped"] = static_cast<double>(fc.drop);
    stats["corrupted"] = static_cast<double>(fc.corrupt);
    stats["truncated"] = static_cast<double>(fc.truncate);
    stats["delayed"] = static_cast<double>(fc.delay);
    QJsonObject rates;
    rates["drop"] = fr.drop;
    rates["corrupt"] = fr.corrupt;
    rates["truncate"] = fr.truncate;
    rates["delay"] = fr.delay;
    rates["delay_ms"] = fr.delayMs;
    int total = 0;
    QJsonArray nonZero;
    for (const WordEntry &w : m_model.nonZeroWords(nonZeroShown, &total))
        nonZero.append(QJsonArray{w.station, w.area == AreaD ? "D" : "W", hex4(w.address), w.value});
    QJsonObject o;
    o["line"] = m_linePath;
    o["stats"] = stats;
    o["rates"] = rates;
    o["non_zero"] = nonZero;
    o["non_zero_total"] = total;
    return o;
}

HttpResponse SimPanel::words(const HttpRequest &req) const
{
    qint64 station = 0, start = 0, count = 0;
    Area area = AreaD;
    if (!intFrom(QString::fromStdString(req.queryValue("station")), false, 0, 255, &station))
        return HttpResponse::error(400, "station is 0 to 255");
    if (!areaFrom(QString::fromStdString(req.queryValue("area")), &area))
        return HttpResponse::error(400, "area is D or W");
    if (!intFrom(QString::fromStdString(req.queryValue("start")), true, 0, 0xFFFF, &start))
        return HttpResponse::error(400, "start is a hex address 0000 to FFFF");
    if (!intFrom(QString::fromStdString(req.queryValue("count")), false, 1, wordsPerView, &count))
        return HttpResponse::error(400, "count is 1 to 256");
    QJsonArray list;
    for (qint64 a = start; a < start + count && a <= 0xFFFF; ++a)
        list.append(QJsonArray{hex4(static_cast<int>(a)), m_model.word(static_cast<int>(station), area, quint16(a))});
    QJsonObject o;
    o["station"] = static_cast<int>(station);
    o["area"] = area == AreaD ? "D" : "W";
    o["words"] = list;
    return HttpResponse::json(compact(o));
}

HttpResponse SimPanel::setWord(const HttpRequest &req)
{
    QJsonObject body;
    if (!fromJsonBody(req, &body))
        return HttpResponse::error(400, "the body must be a JSON object");
    qint64 station = 0, address = 0, value = 0;
    Area area = AreaD;
    if (!intFrom(body.value("station"), false, 0, 255, &station))
        return HttpResponse::error(400, "station is 0 to 255");
    if (!areaFrom(body.value("area").toString(), &area))
        return HttpResponse::error(400, "area is D or W");
    if (!intFrom(body.value("address"), true, 0, 0xFFFF, &address))
        return HttpResponse::error(400, "address is hex 0000 to FFFF");
    if (!intFrom(body.value("value"), false, -32768, 65535, &value))
        return HttpResponse::error(400, "value is a 16-bit word: -32768 to 65535, or 0x hex");
    m_model.setWord(static_cast<int>(station), area, quint16(address), quint16(value & 0xFFFF));
    QJsonObject o;
    o["station"] = static_cast<int>(station);
    o["area"] = area == AreaD ? "D" : "W";
    o["address"] = hex4(static_cast<int>(address));
    o["value"] = static_cast<int>(value & 0xFFFF);
    return HttpResponse::json(compact(o));
}

HttpResponse SimPanel::setFaults(const HttpRequest &req)
{
    QJsonObject body;
    if (!fromJsonBody(req, &body))
        return HttpResponse::error(400, "the body must be a JSON object");
    // A key the page does not know is a mistake, not a change: a rate whose
    // name was mistyped ("dorp") was passed over and the answer said 200.
    for (const QString &key : body.keys()) {
        if (key != "drop" && key != "corrupt" && key != "truncate" && key != "delay" && key != "delay_ms")
            return HttpResponse::error(400,
                                       "no fault \"" + key.toStdString()
                                           + "\": the keys are drop, corrupt, truncate, delay and delay_ms");
    }
    FaultRates r = m_faults.rates();
    const struct
    {
        const char *key;
        double *rate;
    } fields[] = {{"drop", &r.drop}, {"corrupt", &r.corrupt}, {"truncate", &r.truncate}, {"delay", &r.delay}};
    for (const auto &f : fields) {
        if (!body.contains(f.key))
            continue;
        const QJsonValue v = body.value(f.key);
        const double d = v.toDouble(-1);
        if (!v.isDouble() || !(d >= 0 && d <= 1))
            return HttpResponse::error(400, std::string(f.key) + " is a chance from 0 to 1");
        *f.rate = d;
    }
    if (body.contains("delay_ms")) {
        qint64 ms = 0;
        // What --delay takes: a page must be able to apply its rates to a
        // simulator started with a longer delay than a minute.
        if (!intFrom(body.value("delay_ms"), false, 0, std::numeric_limits<int>::max(), &ms))
            return HttpResponse::error(400, "delay_ms is 0 to 2147483647");
        r.delayMs = static_cast<int>(ms);
    }
    m_faults.setRates(r);
    return HttpResponse::json(compact(stateJson()));
}

void SimPanel::pumpLoop()
{
    std::unique_lock<std::mutex> lock(m_pumpMutex);
    while (!m_stopping) {
        m_pumpWake.wait_for(lock, pumpInterval, [this] { return m_stopping; });
        if (m_stopping)
            break;
        lock.unlock();
        if (m_server->streamClients() > 0)
            m_server->broadcast("update", compact(stateJson()));
        lock.lock();
    }
}

} // namespace Device
