// The poll tool's live web panel: the page and its JSON API over the embedded
// HTTP server, and a pump thread that turns what the poll loop recorded into
// push-stream updates. As an observer of the run it only records into its
// state under a short lock; everything that waits on a socket or builds JSON
// runs on the server's threads.
#ifndef CORVALIN_HOST_WEB_WEBPANEL_H
#define CORVALIN_HOST_WEB_WEBPANEL_H

#include "PanelState.h"
#include "PollObserver.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Web {
class HttpServer;
struct HttpRequest;
struct HttpResponse;
} // namespace Web

struct WebPanelSettings
{
    std::string address = "127.0.0.1";
    int port = 0;
    bool writes = false;     // --http-writes: writes allowed, with the token
    QString title;           // the port, as the run names it
    int staleAfterMs = 5000; // a value older than this is shown stale
};

class WebPanel : public PollObserver
{
public:
    explicit WebPanel(const QList<PanelVarDef> &vars);
    ~WebPanel() override;

    bool start(const WebPanelSettings &settings, QString *error);
    void stop();
    // The page's address; with writes on it carries the token in its fragment.
    QString url() const;

    PanelState &state() { return state_; }

    void runStarted(const RunStart &start) override;
    void replyReceived(const ExchangeReport &report) override;
    void valueUpdated(const ValueUpdate &update) override;
    void requestQueued(const RequestEvent &event) override;
    void requestFinished(const RequestEvent &event) override;
    void lineLost(qint64 tMs, const QString &reason) override;
    void lineBack(qint64 tMs) override;
    void runEnded(const QJsonObject &summary, const SummaryText &text) override;
    bool readsNames() const override { return false; } // it finds the variables by index
    QList<RuntimeWrite> takeWrites() override;         // the page's writes and one-shot reads
    void writeTaken(quint64 tag, int ownerId) override;

private:
    void logEvent(QJsonObject event, const QString &text);

    void pumpLoop();
    QJsonObject varJson(const PanelRow &row, qint64 nowMs, bool withDefinition) const;
    QJsonObject linkJson(const PanelLink &link) const;
    QJsonArray healthJson(int seconds) const;
    QByteArray snapshot();
    QByteArray update();
    Web::HttpResponse request(const Web::HttpRequest &req, bool write);

    PanelState state_;
    WebPanelSettings settings_;
    std::unique_ptr<Web::HttpServer> server_;
    std::thread pump_;
    std::mutex pumpMutex_;
    std::condition_variable pumpWake_;
    bool stopping_ = false;
    qint64 sentEventSeq_ = 0; // pump thread only
    // Names this start of the poll tool to the page, which numbers tickets and
    // events per start.
    QString runId_;
};

#endif
