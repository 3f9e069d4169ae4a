#include "WebPanel.h"

#include "ExchangeEvents.h"
#include "tools/web/HttpServer.h"
#include "tools/web/RequestGuard.h"
#include "VarFile.h"
#include "WriteTarget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <chrono>
#include <cmath>

using Web::HttpRequest;
using Web::HttpResponse;

namespace {

// How often the pump sends what changed.
const auto pumpInterval = std::chrono::milliseconds(250);
const int snapshotEvents = 100;
const int snapshotHealthSeconds = 120;

std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string resource(const char *path)
{
    QFile f(QString(":/panel/") + path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

} // namespace

// The page lives in a static library; its resources are registered by hand.
static void registerPanelResources()
{
    Q_INIT_RESOURCE(panel);
}

WebPanel::WebPanel(const QList<PanelVarDef> &vars) : state_(vars)
{
    registerPanelResources();
}

// --- the poll loop's side: record only ---

void WebPanel::logEvent(QJsonObject event, const QString &text)
{
    if (!text.isEmpty())
        event["text"] = text;
    state_.event(event);
}

void WebPanel::runStarted(const RunStart &start)
{
    state_.started(start.tMs);
    logEvent(startJson(start), startText(start));
}

void WebPanel::replyReceived(const ExchangeReport &report)
{
    const qint64 replyUs = report.rx.isEmpty() ? -1
        : report.replyUs >= 0                  ? report.replyUs
                                               : (report.replyMs - report.sent.tMs) * 1000;
    state_.exchange(report.replyMs, report.outcome, report.code, replyUs, report.varIndexes,
                    report.served.listKind != 1, report.health);
}

void WebPanel::valueUpdated(const ValueUpdate &update)
{
    state_.value(update.varIndex, update.tMs, update.values, update.read);
}

void WebPanel::requestQueued(const RequestEvent &event)
{
    logEvent(queuedJson(event), queuedText(event));
}

void WebPanel::requestFinished(const RequestEvent &event)
{
    logEvent(resultJson(event), resultText(event));
}

void WebPanel::lineLost(qint64 tMs, const QString &reason)
{
    state_.lineState(false);
    QJsonObject o{{"event", "line_lost"}, {"t_ms", tMs}, {"reason", reason}, {"ok", false}};
    logEvent(o, QString("%1 line lost: %2").arg(secondsText(tMs), reason));
}

void WebPanel::lineBack(qint64 tMs)
{
    state_.lineState(true);
    QJsonObject o{{"event", "line_back"}, {"t_ms", tMs}, {"ok", true}};
    logEvent(o, QString("%1 line back").arg(secondsText(tMs)));
}

void WebPanel::runEnded(const QJsonObject &summary, const SummaryText &text)
{
    // The page's requests the poll loop never took will not be sent: each
    // gets its result, as the run's own unfinished requests do.
    const qint64 tMs = static_cast<qint64>(summary.value("t_ms").toDouble());
    for (const PanelRequest &r : state_.close()) {
        RequestEvent e;
        e.tMs = tMs;
        e.write = r.write;
        e.var = state_.vars().at(r.varIndex).name;
        e.valueText = r.valueText;
        e.unfinished = true;
        e.reason = "the run ended before it was queued";
        QJsonObject o = resultJson(e);
        o.remove("id"); // it never had one
        o["ticket"] = r.ticket;
        logEvent(o, resultText(e));
    }
    logEvent(summary, text.joined());
}

QList<RuntimeWrite> WebPanel::takeWrites()
{
    QList<RuntimeWrite> out;
    for (const PanelRequest &p : state_.takeRequests()) {
        RuntimeWrite w;
        w.tag = static_cast<quint64>(p.ticket);
        w.once = !p.write;
        w.varIndex = p.varIndex;
        w.valueText = p.valueText;
        w.encoded = p.encoded;
        out.append(w);
    }
    return out;
}

void WebPanel::writeTaken(quint64 tag, int ownerId)
{
    state_.linkTicket(static_cast<int>(tag), ownerId);
}

WebPanel::~WebPanel()
{
    stop();
}

bool WebPanel::start(const WebPanelSettings &settings, QString *error)
{
    settings_ = settings;
    server_.reset(new Web::HttpServer);
    Web::HttpServer &s = *server_;
    s.asset("/", "text/html; charset=utf-8", resource("index.html"));
    s.asset("/panel.js", "text/javascript; charset=utf-8", resource("panel.js"));
    s.asset("/panel.css", "text/css; charset=utf-8", resource("panel.css"));
    s.asset("/uPlot.iife.min.js", "text/javascript; charset=utf-8", resource("uPlot.iife.min.js"));
    s.asset("/uPlot.min.css", "text/css; charset=utf-8", resource("uPlot.min.css"));

    s.get("/api/variables", [this](const HttpRequest &) {
        const qint64 now = state_.nowMs();
        QJsonArray vars;
        for (const PanelRow &row : state_.rows(false))
            vars.append(varJson(row, now, true));
        QJsonObject o;
        o["t_ms"] = now;
        o["variables"] = vars;
        o["link"] = linkJson(state_.link());
        return HttpResponse::json(compact(o));
    });
    s.get("/api/events", [this](const HttpRequest &req) {
        bool ok = true;
        const std::string since = req.queryValue("since");
        const qint64 after = since.empty() ? 0 : QString::fromStdString(since).toLongLong(&ok);
        if (!ok || after < 0)
            return HttpResponse::error(400, "since must be an event number");
        QJsonArray events;
        for (const QJsonObject &e : state_.eventsAfter(after, PanelState::eventCapacity))
            events.append(e);
        QJsonObject o;
        o["t_ms"] = state_.nowMs();
        o["events"] = events;
        return HttpResponse::json(compact(o));
    });
    s.get("/api/history", [this](const HttpRequest &req) {
        const QString name = QString::fromStdString(req.queryValue("var"));
        const int index = state_.indexOf(name);
        if (index < 0)
            return HttpResponse::error(404, "no such variable");
        QJsonArray points;
        const ValueView &view = state_.vars().at(index).view;
        // Each value as the table's JSON gives it (59.9, not the float's
        // 59.900001525878906; 23.4, not 23.400000000000002); one that is no
        // number (a float's nan) is a gap.
        for (const PanelPoint &p : state_.history(index)) {
            const QJsonValue value = engineeringJson(view, p.value);
            points.append(QJsonArray{static_cast<double>(p.tMs), value.isDouble() ? value : QJsonValue()});
        }
        QJsonObject o;
        o["var"] = name;
        o["points"] = points;
        return HttpResponse::json(compact(o));
    });
    s.post(
        "/api/write", [this](const HttpRequest &req) { return request(req, true); }, true);
    // A one-shot read changes nothing on the device: no token, the same origin checks.
    s.post(
        "/api/read", [this](const HttpRequest &req) { return request(req, false); }, false);
    s.stream("/api/stream", [this] { return snapshot().toStdString(); });

    Web::ServerSettings ss;
    ss.address = settings.address;
    ss.port = settings.port;
    if (settings.writes) {
        ss.token = Web::newToken();
        if (ss.token.empty()) {
            *error = "no random token for --http-writes (cannot read /dev/urandom)";
            return false;
        }
    }
    runId_ = QString("%1-%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QString::number(QDateTime::currentMSecsSinceEpoch(), 36));
    std::string why;
    if (!s.start(ss, &why)) {
        *error = QString::fromStdString("--http: " + why);
        server_.reset();
        return false;
    }
    stopping_ = false;
    pump_ = std::thread(&WebPanel::pumpLoop, this);
    return true;
}

void WebPanel::stop()
{
    if (!server_)
        return;
    {
        std::lock_guard<std::mutex> lock(pumpMutex_);
        stopping_ = true;
    }
    pumpWake_.notify_all();
    if (pump_.joinable())
        pump_.join();
    // The open pages get what happened since the last update (the run's end,
    // its last counts) before the server closes their streams.
    if (server_->streamClients() > 0)
        server_->broadcast("update", update().toStdString());
    server_->stop();
    server_.reset();
}

QString WebPanel::url() const
{
    if (!server_)
        return QString();
    QString u = QString::fromStdString(server_->url());
    if (server_->hasToken())
        u += "#token=" + QString::fromStdString(server_->token());
    return u;
}

QJsonObject WebPanel::varJson(const PanelRow &row, qint64 nowMs, bool withDefinition) const
{
    const PanelVarDef &def = state_.vars().at(row.index);
    QJsonObject o;
    o["i"] = row.index;
    if (withDefinition) {
        o["name"] = def.name;
        o["type"] = dataTypeName(def.dataType);
        o["station"] = def.stationNo;
        o["address"] = def.address;
        o["count"] = def.count;
        o["unit"] = def.view.unit;
        o["description"] = def.description;
        o["writable"] = writeTargetProblem(def.name, def.dataType, def.regAddr, def.count).isEmpty();
    }
    // Engineering values: what the poll tool's table shows, unit apart; a
    // value no read has fetched yet is null ("-"), not the 0 the cache starts with.
    QJsonArray values;
    QStringList texts;
    for (int k = 0; k < row.values.size(); ++k) {
        const bool read = row.read.value(k, true);
        values.append(read ? engineeringJson(def.view, row.values.at(k)) : QJsonValue());
        texts.append(read ? engineeringText(def.view, row.values.at(k)) : QString("-"));
    }
    o["value"] = row.haveValue ? QJsonValue(values) : QJsonValue();
    o["text"] = !row.haveValue ? QString()
        : row.read.isEmpty()   ? engineeringTexts(def.view, row.values)
                               : texts.join(", ");
    o["code"] = row.code;
    // An exchange the loss of the line cut short is not being repeated.
    o["code_text"] = row.code < 0 ? QString() : row.cutShort ? QString("line lost") : resultCodeText(row.code);
    o["failing"] = row.code > 0 && !isSuccessCode(row.code);
    o["last_good_ms"] = row.lastGoodMs;
    o["age_ms"] = row.lastGoodMs < 0 ? QJsonValue() : QJsonValue(nowMs - row.lastGoodMs);
    o["reads"] = static_cast<double>(row.reads);
    o["failures"] = static_cast<double>(row.failures);
    return o;
}

QJsonObject WebPanel::linkJson(const PanelLink &l) const
{
    QJsonObject o;
    o["exchanges"] = static_cast<double>(l.exchanges);
    o["successes"] = static_cast<double>(l.successes);
    o["retries"] = static_cast<double>(l.retries);
    o["failures"] = static_cast<double>(l.failures);
    o["rate"] = l.ratePerSec;
    // To the hundredth of a millisecond, as the statistics show them.
    o["rtt_median_ms"] = l.rttMedianMs < 0 ? -1 : std::round(l.rttMedianMs * 100) / 100;
    o["rtt_p99_ms"] = l.rttP99Ms < 0 ? -1 : std::round(l.rttP99Ms * 100) / 100;
    o["line_open"] = l.lineOpen;
    o["line_up"] = l.lineOpen && l.lineUp;
    return o;
}

QJsonArray WebPanel::healthJson(int seconds) const
{
    QJsonArray out;
    for (const PanelSecond &s : state_.health(seconds))
        out.append(QJsonArray{static_cast<double>(s.second), static_cast<double>(s.good),
                              static_cast<double>(s.retries), static_cast<double>(s.failed)});
    return out;
}

QByteArray WebPanel::snapshot()
{
    const qint64 now = state_.nowMs();
    QJsonArray vars;
    for (const PanelRow &row : state_.rows(false))
        vars.append(varJson(row, now, true));
    QJsonArray events;
    for (const QJsonObject &e : state_.eventsAfter(0, snapshotEvents))
        events.append(e);
    QJsonObject o;
    o["t_ms"] = now;
    o["run"] = runId_;
    o["title"] = settings_.title;
    o["writes"] = settings_.writes;
    o["stale_after_ms"] = settings_.staleAfterMs;
    o["variables"] = vars;
    o["link"] = linkJson(state_.link());
    o["health"] = healthJson(snapshotHealthSeconds);
    o["events"] = events;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray WebPanel::update()
{
    const qint64 now = state_.nowMs();
    QJsonArray rows;
    for (const PanelRow &row : state_.rows(true))
        rows.append(varJson(row, now, false));
    QJsonArray events;
    for (const QJsonObject &e : state_.eventsAfter(sentEventSeq_, PanelState::eventCapacity)) {
        events.append(e);
        sentEventSeq_ = static_cast<qint64>(e.value("seq").toDouble());
    }
    QJsonObject o;
    o["t_ms"] = now;
    o["rows"] = rows;
    o["link"] = linkJson(state_.link());
    o["health"] = healthJson(2);
    o["events"] = events;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void WebPanel::pumpLoop()
{
    std::unique_lock<std::mutex> lock(pumpMutex_);
    while (!stopping_) {
        pumpWake_.wait_for(lock, pumpInterval, [this] { return stopping_; });
        if (stopping_)
            break;
        lock.unlock();
        // With no page open the rows stay marked and nothing is built.
        if (server_->streamClients() > 0)
            server_->broadcast("update", update().toStdString());
        lock.lock();
    }
}

HttpResponse WebPanel::request(const HttpRequest &req, bool write)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return HttpResponse::error(400, "the body must be a JSON object");
    const QJsonObject body = doc.object();
    if (!body.value("var").isString())
        return HttpResponse::error(400, "\"var\" must name a variable");
    QString valueText;
    if (write) {
        const QJsonValue v = body.value("value");
        if (v.isString())
            valueText = v.toString();
        else if (v.isDouble())
            // As the broker bridge takes a number: the shortest text that
            // gives the same double back, never in exponent form (0.1, not
            // 0.10000000000000001; 0.0000001, not 9.9999999999999995e-08).
            valueText = QString::number(v.toDouble(), 'f', QLocale::FloatingPointShortest);
        else
            return HttpResponse::error(400, "\"value\" must be a number or its text");
        if (valueText.size() > 64)
            return HttpResponse::error(400, "\"value\" is too long");
    }
    int ticket = 0;
    QString error;
    if (!state_.submit(write, body.value("var").toString(), valueText, settings_.writes, &ticket, &error)) {
        const bool later = error.startsWith("too many") || error.startsWith("the run has ended");
        // Forbidden only when writes are off: told by its text, any refusal
        // that held "off" (a variable "kickoff", a value "off") was a 403.
        const bool forbidden = write && !settings_.writes;
        return HttpResponse::error(later ? 503 : forbidden ? 403 : 400, error.toStdString());
    }
    QJsonObject o;
    o["ticket"] = ticket;
    o["run"] = runId_;
    return HttpResponse::json(compact(o), 202);
}
