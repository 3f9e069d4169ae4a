#include "MqttBridge.h"

#include <QDateTime>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Publications in flight before the bridge waits for the broker to catch up.
const int PublishWindow = 512;
const int FirstBackoffMs = 500;
const int LastBackoffMs = 30000;
// A connection that lasted this long is followed at once by the next attempt.
const qint64 StableConnectionMs = 10000;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// CONNACK reasons that no retry can mend: the login, the client or the protocol.
bool refusedForGood(int rc)
{
    switch (rc) {
    case 1:
    case 2:
    case 4:
    case 5: // MQTT 3.1.1 return codes
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
    case MQTT_RC_CLIENTID_NOT_VALID:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
    case MQTT_RC_NOT_AUTHORIZED:
    case MQTT_RC_BANNED:
    case MQTT_RC_BAD_AUTHENTICATION_METHOD: return true;
    default: return false;
    }
}

} // namespace

MqttBridge::MqttBridge(const MqttSettings &settings, const QString &prefix, const PollVarList &vars,
                       ValueFormat defaultFormat)
    : settings_(settings)
    , prefix_(prefix)
    , vars_(vars)
    , table_(vars.size())
    , intake_(vars, 64, 4096, defaultFormat)
{
    statusTopic_ = (prefix_ + "/status").toUtf8();
    for (const PollVar &v : vars_)
        valueTopics_.push_back((prefix_ + "/" + v.name).toUtf8());
    // Until the run's first figures: nothing polled yet.
    link_["exchanges"] = 0;
    link_["ok"] = false;
    link_["time"] = wallClockText(wallMs());
}

MqttBridge::~MqttBridge()
{
    stop("stopped", 1000);
    if (abandoned_)
        return; // still in use by the thread; the process is ending
    if (mosq_)
        mosquitto_destroy(mosq_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool MqttBridge::start(QString *error)
{
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const QByteArray id =
        QString("%1-%2").arg(QString(prefix_).replace(QLatin1Char('/'), QLatin1Char('-'))).arg(getpid()).toUtf8();
    mosq_ = mosquitto_new(id.constData(), true, this);
    if (wakeFd_ < 0 || !mosq_) {
        *error = "--mqtt: cannot set up the MQTT client";
        return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mosq_, onConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, onDisconnect);
    mosquitto_publish_v5_callback_set(mosq_, onPublish);
    mosquitto_message_v5_callback_set(mosq_, onMessage);
    mosquitto_subscribe_v5_callback_set(mosq_, onSubscribe);
    mosquitto_log_callback_set(mosq_, onLog);

    const QByteArray will = offlineMessage(QString(), 0);
    int rc = mosquitto_will_set(mosq_, statusTopic_.constData(), will.size(), will.constData(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !settings_.user.isEmpty()) {
        rc = mosquitto_username_pw_set(mosq_, settings_.user.toUtf8().constData(),
                                       settings_.password.toUtf8().constData());
    }
    if (rc == MOSQ_ERR_SUCCESS && settings_.tls) {
        const QByteArray ca = settings_.caFile.toLocal8Bit();
        const QByteArray cert = settings_.certFile.toLocal8Bit();
        const QByteArray key = settings_.keyFile.toLocal8Bit();
        rc = mosquitto_tls_set(mosq_, ca.constData(), nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                               key.isEmpty() ? nullptr : key.constData(), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QString("--mqtt: %1").arg(mosquitto_strerror(rc));
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void MqttBridge::stop(const QString &reason, int waitMs)
{
    if (!thread_.joinable())
        return;
    // Writes that came after the poll loop's last look: answered, not left unsaid.
    for (const WriteOrder &order : intake_.close())
        publishResult(intake_.finish(order, WriteOutcome::Refused, -1,
                                     "the gateway is stopping: the write did not go to the device", wallMs()),
                      order.correlation);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopReason_ = reason;
        stopDeadlineMs_ = steadyMs() + waitMs;
    }
    stopping_.store(true);
    wake();
    // A connection attempt to an unreachable host can block for as long as
    // TCP tries; the program's end must not wait for that.
    const qint64 until = steadyMs() + waitMs + 2000;
    while (!finished_.load() && steadyMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (finished_.load()) {
        thread_.join();
    } else {
        thread_.detach();
        abandoned_ = true;
    }
}

void MqttBridge::wake()
{
    if (wakePending_.exchange(true))
        return;
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is saturated: the thread is awake anyway.
    }
}

void MqttBridge::waitForWork(int timeoutMs)
{
    pollfd fd = {wakeFd_, POLLIN, 0};
    ::poll(&fd, 1, timeoutMs < 0 ? 0 : timeoutMs);
    uint64_t count = 0;
    if (fd.revents & POLLIN)
        (void)!::read(wakeFd_, &count, sizeof count);
    wakePending_.store(false);
}

void MqttBridge::note(BridgeEvent::Kind kind, const QString &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    BridgeEvent e;
    e.kind = kind;
    e.text = text;
    events_.append(e);
    while (events_.size() > 100)
        events_.removeFirst();
    eventsWaiting_.store(true, std::memory_order_relaxed);
}

QList<BridgeEvent> MqttBridge::takeEvents()
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<BridgeEvent> out;
    out.swap(events_);
    eventsWaiting_.store(false, std::memory_order_relaxed);
    return out;
}

MqttBridge::FirstAnswer MqttBridge::waitFirstAnswer(int timeoutMs)
{
    const qint64 until = steadyMs() + timeoutMs;
    while (firstAnswer_.load() == NoAnswer && steadyMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const FirstAnswer answer = static_cast<FirstAnswer>(firstAnswer_.load());
    // A broker behind a firewall that drops the connection attempt: the
    // attempt can take minutes to fail, and until then nothing would be said.
    if (answer == NoAnswer && !connackSeen_.load())
        note(BridgeEvent::Trouble,
             QString("no answer from the broker at %1:%2 within %3 s; polling meanwhile, "
                     "and trying on")
                 .arg(settings_.host)
                 .arg(settings_.port)
                 .arg(timeoutMs / 1000.0, 0, 'g', 3));
    return answer;
}

bool MqttBridge::refused(QString *why) const
{
    if (!refusedFlag_.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (refused_ && why)
        *why = refusedWhy_;
    return refused_;
}

void MqttBridge::publishResult(const WriteOutcome &outcome, const QByteArray &correlation)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Result r;
        r.outcome = outcome;
        r.correlation = correlation;
        results_.push_back(r);
    }
    wake();
}

void MqttBridge::setLink(const QJsonObject &figures)
{
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = figures;
}

// --- the bridge thread ----------------------------------------------------

bool MqttBridge::connectOnce()
{
    const QByteArray host = settings_.host.toUtf8();
    const int rc =
        mosquitto_connect_bind_v5(mosq_, host.constData(), settings_.port, settings_.keepAliveSec, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) {
        // A simulator child started later must not hold the connection open
        // after this process dies, or the broker never sends the will.
        const int fd = mosquitto_socket(mosq_);
        if (fd >= 0)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        socketOpen_ = true;
        return true;
    }
    const QString text =
        rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : QString::fromUtf8(mosquitto_strerror(rc));
    const QString message = QString("cannot reach the broker at %1:%2 (%3); trying again in %4 s")
                                .arg(settings_.host)
                                .arg(settings_.port)
                                .arg(text)
                                .arg(backoffMs_ / 1000.0, 0, 'g', 3);
    if (text != lastTrouble_)
        note(BridgeEvent::Trouble, message);
    lastTrouble_ = text;
    int none = NoAnswer;
    firstAnswer_.compare_exchange_strong(none, Unreachable);
    retryAtMs_ = steadyMs() + backoffMs_;
    backoffMs_ = qMin(backoffMs_ * 2, LastBackoffMs);
    return false;
}

QString MqttBridge::lossText(int rc, int err) const
{
    // The library's own text for this one is "Unknown error.".
    if (rc == MOSQ_ERR_KEEPALIVE)
        return QString("no answer from the broker within the keep-alive of %1 s").arg(settings_.keepAliveSec);
    if (err != 0)
        return QString::fromLocal8Bit(std::strerror(err));
    if (rc == MOSQ_ERR_ERRNO)
        return "connection failed";
    // A DISCONNECT from the broker carries an MQTT reason code.
    if (rc >= 0x80)
        return QString::fromUtf8(mosquitto_reason_string(rc));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

void MqttBridge::connectionLost(int rc, int err)
{
    if (!socketOpen_)
        return;
    socketOpen_ = false;
    const bool wasActive = active_;
    active_ = false;
    outstanding_ = 0;
    statusMids_.clear();
    valueMids_.clear();
    refusedVars_.clear();
    resultRefusalTold_ = false;
    // Results the broker had not acknowledged stay in unacked_: the library
    // keeps them, and sends them again (same message id) after the next CONNACK.
    if (wasActive) {
        // At once after a connection that lasted; after one the broker cut
        // short (it takes the login, then throws the client out) with the
        // backoff, or the two would reconnect as fast as the network allows.
        const qint64 now = steadyMs();
        const bool lasted = now - connectedAtMs_ >= StableConnectionMs;
        if (lasted)
            backoffMs_ = FirstBackoffMs;
        if (!stopping_.load())
            note(BridgeEvent::Disconnected,
                 lasted ? QString("lost the broker (%1); reconnecting").arg(lossText(rc, 0))
                        : QString("lost the broker (%1) %2 s after connecting; trying again in %3 s")
                              .arg(lossText(rc, 0))
                              .arg((now - connectedAtMs_) / 1000.0, 0, 'f', 1)
                              .arg(backoffMs_ / 1000.0, 0, 'g', 3));
        retryAtMs_ = lasted ? now : now + backoffMs_;
        if (!lasted)
            backoffMs_ = qMin(backoffMs_ * 2, LastBackoffMs);
    } else {
        // Refused or cut off before the broker took us (TLS, a CONNACK that says no): wait longer each time.
        const QString text = lossText(rc, err);
        if (!refusedFlag_.load() && text != lastTrouble_ && !stopping_.load())
            note(BridgeEvent::Trouble,
                 QString("no connection to the broker at %1:%2 (%3); trying again in %4 s")
                     .arg(settings_.host)
                     .arg(settings_.port)
                     .arg(text)
                     .arg(backoffMs_ / 1000.0, 0, 'g', 3));
        if (!refusedFlag_.load())
            lastTrouble_ = text;
        retryAtMs_ = steadyMs() + backoffMs_;
        backoffMs_ = qMin(backoffMs_ * 2, LastBackoffMs);
        int none = NoAnswer;
        firstAnswer_.compare_exchange_strong(none, Unreachable);
    }
}

void MqttBridge::onConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *)
{
    MqttBridge *b = static_cast<MqttBridge *>(self);
    if (rc != 0) {
        const QString why = QString("the broker refused the connection: %1").arg(mosquitto_reason_string(rc));
        if (refusedForGood(rc)) {
            b->refuse(why);
        } else if (why != b->lastTrouble_) {
            b->note(BridgeEvent::Trouble, why + "; trying again");
        }
        b->lastTrouble_ = why;
        return;
    }
    b->active_ = true;
    b->everConnected_ = true;
    b->connackSeen_.store(true);
    // Accepted once the broker has taken the first status (published() says so).
    // The backoff starts again once the connection has lasted (connectionLost).
    b->connectedAtMs_ = steadyMs();
    b->lastTrouble_.clear();
    if (b->settings_.writes) {
        const QByteArray filter = (b->prefix_ + "/+/set").toUtf8();
        b->writesRefused_ = false;
        mosquitto_subscribe_v5(b->mosq_, &b->subscribeMid_, filter.constData(), 1,
                               MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_SEND_RETAIN_NEVER, nullptr);
    }
    b->note(BridgeEvent::Connected,
            QString("connected to the broker at %1:%2, publishing under %3/")
                .arg(b->settings_.host)
                .arg(b->settings_.port)
                .arg(b->prefix_));
    // The newest state of everything, as the broker may have lost it.
    b->table_.markAllDirty();
    // Not here: after this callback the library sends again what the last
    // connection left unacknowledged, and an older status would come last.
    b->statusDue_ = true;
    b->nextBeatMs_ = steadyMs() + static_cast<qint64>(b->settings_.everySec * 1000);
}

void MqttBridge::onDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    static_cast<MqttBridge *>(self)->connectionLost(rc);
}

void MqttBridge::onPublish(mosquitto *, void *self, int mid, int rc, const mosquitto_property *)
{
    static_cast<MqttBridge *>(self)->published(mid, rc);
}

void MqttBridge::published(int mid, int rc)
{
    if (outstanding_ > 0)
        --outstanding_;
    const bool status = statusMids_.erase(mid) > 0;
    int var = -1;
    const auto v = valueMids_.find(mid);
    if (v != valueMids_.end()) {
        var = v->second;
        valueMids_.erase(v);
    }
    Result result;
    bool wasResult = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto r = unacked_.find(mid);
        if (r != unacked_.end()) {
            result = r->second;
            wasResult = true;
            unacked_.erase(r);
        }
    }
    // Reason codes from 0x80 on: the broker took the message and threw it away.
    if (rc < 0x80) {
        if (status) {
            int none = NoAnswer;
            firstAnswer_.compare_exchange_strong(none, Accepted);
        }
        return;
    }
    if (refusedFlag_.load())
        return;
    const QString why = QString::fromUtf8(mosquitto_reason_string(rc));
    if (status) {
        if (rc == MQTT_RC_NOT_AUTHORIZED || rc == MQTT_RC_TOPIC_NAME_INVALID) {
            refuse(QString("the broker does not take the gateway's status on %1 (%2): its ACL must let this "
                           "login publish under %3/")
                       .arg(QString::fromUtf8(statusTopic_), why, prefix_));
        } else {
            note(BridgeEvent::Trouble,
                 QString("the broker refuses the status on %1 (%2)").arg(QString::fromUtf8(statusTopic_), why));
        }
    } else if (var >= 0) {
        if (refusedVars_.insert(var).second)
            note(BridgeEvent::Trouble,
                 QString("the broker refuses %1 (%2): subscribers do not get this variable")
                     .arg(QString::fromUtf8(valueTopics_[var]), why));
    } else if (wasResult && !resultRefusalTold_) {
        resultRefusalTold_ = true;
        note(BridgeEvent::Trouble,
             QString("the broker refuses the write result on %1/%2/set/result (%3): "
                     "requesters do not learn how their writes ended")
                 .arg(prefix_, result.outcome.var, why));
    }
}

void MqttBridge::refuse(const QString &why)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_ = true;
        refusedWhy_ = why;
    }
    refusedFlag_.store(true);
    int none = NoAnswer;
    firstAnswer_.compare_exchange_strong(none, RefusedLogin);
    note(BridgeEvent::Refused, why);
}

void MqttBridge::onSubscribe(mosquitto *, void *self, int mid, int count, const int *granted,
                             const mosquitto_property *)
{
    MqttBridge *b = static_cast<MqttBridge *>(self);
    // Reason codes from 0x80 on: the broker (its ACL) turned the subscription down.
    if (mid != b->subscribeMid_ || count < 1 || granted[0] < 0x80)
        return;
    b->writesRefused_ = true;
    b->note(BridgeEvent::Trouble,
            QString("the broker refuses the subscription to %1/+/set (%2): no write can arrive")
                .arg(b->prefix_, QString::fromUtf8(mosquitto_reason_string(granted[0]))));
    // The status said writes were taken.
    b->publishStatus(QByteArray());
}

void MqttBridge::onLog(mosquitto *, void *self, int level, const char *text)
{
    MqttBridge *b = static_cast<MqttBridge *>(self);
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    const QString t = QString::fromUtf8(text);
    if (t != b->lastTrouble_)
        b->note(BridgeEvent::Trouble, t);
    b->lastTrouble_ = t;
}

void MqttBridge::onMessage(mosquitto *, void *self, const mosquitto_message *message, const mosquitto_property *props)
{
    static_cast<MqttBridge *>(self)->handleMessage(message, props);
}

void MqttBridge::handleMessage(const mosquitto_message *m, const mosquitto_property *props)
{
    const QString topic = QString::fromUtf8(m->topic);
    const QString head = prefix_ + "/";
    if (!topic.startsWith(head) || !topic.endsWith("/set"))
        return;
    const QString name = topic.mid(head.size(), topic.size() - head.size() - 4);
    QByteArray correlation;
    void *data = nullptr;
    uint16_t len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
        correlation = QByteArray(static_cast<const char *>(data), len);
        std::free(data);
    }
    const QByteArray payload(static_cast<const char *>(m->payload), m->payloadlen);
    WriteOutcome outcome;
    const WriteIntake::Verdict v = intake_.receive(name, payload, correlation, m->retain, wallMs(), &outcome);
    if (v == WriteIntake::Refused || v == WriteIntake::Repeated)
        publishResult(outcome, correlation);
}

bool MqttBridge::publishRaw(const QByteArray &topic, const QByteArray &payload, int qos, bool retain,
                            const QByteArray &correlation, int *midOut, int *rcOut)
{
    mosquitto_property *props = nullptr;
    if (!correlation.isEmpty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.constData(),
                                      static_cast<uint16_t>(qMin(correlation.size(), 65535)));
    int mid = 0;
    const int rc =
        mosquitto_publish_v5(mosq_, &mid, topic.constData(), payload.size(), payload.constData(), qos, retain, props);
    mosquitto_property_free_all(&props);
    if (rcOut)
        *rcOut = rc;
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    ++outstanding_;
    published_.fetch_add(1, std::memory_order_relaxed);
    if (midOut)
        *midOut = mid;
    return true;
}

void MqttBridge::publishStatus(const QByteArray &payload)
{
    QByteArray p = payload;
    if (p.isEmpty()) {
        QJsonObject link;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            link = link_;
        }
        p = onlineMessage(link, settings_.writes && !writesRefused_, wallMs());
    }
    int mid = 0;
    if (publishRaw(statusTopic_, p, 1, true, QByteArray(), &mid))
        statusMids_.insert(mid);
}

void MqttBridge::publishResults()
{
    for (;;) {
        Result r;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (results_.empty())
                return;
            r = results_.front();
            results_.pop_front();
        }
        const QByteArray topic = (prefix_ + "/" + r.outcome.var + "/set/result").toUtf8();
        int mid = 0;
        int rc = MOSQ_ERR_SUCCESS;
        if (!publishRaw(topic, resultMessage(r.outcome), 1, false, r.correlation, &mid, &rc)) {
            // No message can carry it (the topic of a request for a name the
            // file does not have, 65,535 bytes long, leaves no room for
            // "/result"): kept, it held back every later result for good.
            if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_PAYLOAD_SIZE
                || rc == MOSQ_ERR_OVERSIZE_PACKET) {
                note(BridgeEvent::Trouble,
                     QString("cannot publish the write result on a topic of %1 bytes (%2): "
                             "the requester of \"%3...\" is not answered")
                         .arg(topic.size())
                         .arg(QString::fromUtf8(mosquitto_strerror(rc)))
                         .arg(r.outcome.var.left(32)));
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_front(r);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        unacked_[mid] = r;
    }
}

bool MqttBridge::publishValues(int max)
{
    const QList<QPair<int, VarSample>> batch = table_.take(max);
    for (const auto &item : batch) {
        int mid = 0;
        if (publishRaw(valueTopics_[item.first], valueMessage(item.second), settings_.qos, true, QByteArray(), &mid))
            valueMids_[mid] = item.first;
    }
    return !batch.isEmpty();
}

void MqttBridge::publishPending()
{
    if (!active_)
        return;
    // Not once stopping either: the offline status must be the last.
    if (statusDue_ && !stopping_.load()) {
        statusDue_ = false;
        publishStatus(QByteArray());
    }
    publishResults();
    const int room = PublishWindow - outstanding_;
    if (room > 0)
        publishValues(qMin(room, 256));
    // No heartbeat once stopping: an online status after the offline one
    // would be what the broker keeps.
    if (settings_.everySec > 0 && !stopping_.load() && steadyMs() >= nextBeatMs_) {
        table_.markAllDirty();
        publishStatus(QByteArray());
        nextBeatMs_ = steadyMs() + static_cast<qint64>(settings_.everySec * 1000);
    }
}

bool MqttBridge::flushed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.empty() && unacked_.empty() && !table_.anyDirty() && outstanding_ == 0;
}

void MqttBridge::run()
{
    bool offlineSent = false;
    for (;;) {
        const qint64 now = steadyMs();
        if (stopping_.load()) {
            qint64 deadline;
            QString reason;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                deadline = stopDeadlineMs_;
                reason = stopReason_;
            }
            if (!active_ || now >= deadline || (offlineSent && outstanding_ == 0))
                break;
            // What is left goes first, unless time runs short: the offline status must not be missed.
            if (!offlineSent && (flushed() || now >= deadline - 300)) {
                publishStatus(offlineMessage(reason, wallMs()));
                offlineSent = true;
            }
        }
        if (!socketOpen_) {
            bool gone = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                gone = refused_;
            }
            if (stopping_.load())
                break;
            if (gone || now < retryAtMs_) {
                waitForWork(gone ? 1000 : static_cast<int>(qMin<qint64>(retryAtMs_ - now, 1000)));
                continue;
            }
            connectOnce();
            continue;
        }
        publishPending();

        int timeoutMs = 1000;
        if (active_ && settings_.everySec > 0)
            timeoutMs = static_cast<int>(qBound<qint64>(0, nextBeatMs_ - now, 1000));
        if (stopping_.load())
            timeoutMs = qMin(timeoutMs, 20);
        pollfd fds[2] = {{mosquitto_socket(mosq_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (mosquitto_want_write(mosq_))
            fds[0].events |= POLLOUT;
        ::poll(fds, 2, timeoutMs);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
            wakePending_.store(false);
        }
        int rc = MOSQ_ERR_SUCCESS;
        int err = 0;
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Why the connection failed, before the library closes the socket.
            socklen_t len = sizeof err;
            getsockopt(fds[0].fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            rc = mosquitto_loop_read(mosq_, 64);
        if (rc == MOSQ_ERR_SUCCESS && socketOpen_ && mosquitto_want_write(mosq_))
            rc = mosquitto_loop_write(mosq_, 64);
        if (err == 0 && rc == MOSQ_ERR_ERRNO) // else errno is whatever the last call left
            err = errno;
        if (rc == MOSQ_ERR_SUCCESS && socketOpen_)
            rc = mosquitto_loop_misc(mosq_);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0)
            connectionLost(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc, err);
    }
    if (socketOpen_) {
        // A normal disconnection: the broker keeps the offline status we sent, not the will.
        mosquitto_disconnect_v5(mosq_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        mosquitto_loop_write(mosq_, 8);
        socketOpen_ = false;
    }
    finished_.store(true);
}
