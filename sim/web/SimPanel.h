// corvalin-sim's web panel: the device's words by station and area, editable,
// its counters, and the fault rates, adjustable while it serves. Runs on the
// embedded HTTP server's threads; the device model and the fault injector it
// touches are thread-safe, so the serving loop never waits for it.
#ifndef CORVALIN_SIM_WEB_SIMPANEL_H
#define CORVALIN_SIM_WEB_SIMPANEL_H

#include "DeviceModel.h"
#include "FaultInjector.h"
#include "SimServer.h"

#include <QByteArray>
#include <QJsonObject>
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

namespace Device {

class SimPanel
{
public:
    SimPanel(DeviceModel &model, SimServer &server);
    ~SimPanel();

    // Changes always need the token, which url() carries in its fragment.
    bool start(const std::string &address, int port, const QString &linePath, QString *error);
    void stop();
    QString url() const;

private:
    QJsonObject stateJson() const;
    Web::HttpResponse words(const Web::HttpRequest &req) const;
    Web::HttpResponse setWord(const Web::HttpRequest &req);
    Web::HttpResponse setFaults(const Web::HttpRequest &req);
    void pumpLoop();

    DeviceModel &m_model;
    const SimServer &m_sim; // the serving loop, for the replies it sent
    FaultInjector &m_faults;
    QString m_linePath;
    std::unique_ptr<Web::HttpServer> m_server;
    std::thread m_pump;
    std::mutex m_pumpMutex;
    std::condition_variable m_pumpWake;
    bool m_stopping = false;
};

} // namespace Device

#endif
