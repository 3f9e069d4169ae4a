// A real MQTT broker (Debian's mosquitto) for the gateway tests: started on a
// free loopback port with its own configuration, waited for, stopped; and a
// subscriber/publisher on libmosquitto that records what arrives.
#ifndef CORVALIN_TESTS_MQTT_BROKERFIXTURE_H
#define CORVALIN_TESTS_MQTT_BROKERFIXTURE_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A port nobody listens on now.
inline int freePort()
{
    // The port in the address stays 0, so bind() lets the kernel pick a free one and getsockname()
    // reads back which. The socket is closed before returning, since the broker has to bind the
    // same port itself; the number is only known to be free at that moment.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A completed TCP handshake is the whole test: nothing is sent, and the connection is closed again
// at once.
inline bool portOpen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Polls until done() or the time is up.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // done() is asked before the clock is read, so it runs at least once even with a timeout of 0.
    // The clock is read only between calls, so a slow done() or the 20 ms sleep can carry the wait
    // past timeoutMs.
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// start() stores directory, port and extra configuration, and restart() builds the broker from
// them, so a stop() followed by restart() brings it back on the same port for clients that
// reconnect.
class TestBroker
{
public:
    // extraConfig: more lines of mosquitto.conf (listeners, password file, ACL).
    bool start(const QString &dir, int port, const QString &extraConfig = QString())
    {
        dir_ = dir;
        port_ = port;
        extra_ = extraConfig;
        return restart();
    }

    // Expects no broker of this object to be running: call stop() first. The configuration is
    // written anew each time from the stored members.
    bool restart()
    {
        const QString conf = dir_ + "/mosquitto.conf";
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Run as whoever runs the test: as root mosquitto would drop to a user that cannot read the test's files.
        const passwd *me = getpwuid(getuid());
        // The extra lines are filled in last, so a %1 inside them is not taken for a placeholder.
        // They follow the first listener, so a "listener" line among them opens a second one and
        // the TLS options after it belong to that one.
        f.write(QString("listener %1 127.0.0.1\npersistence false\nuser %2\n%3\n")
                    .arg(port_)
                    .arg(me ? me->pw_name : "root")
                    .arg(extra_)
                    .toUtf8());
        // Anonymous access is the default here; a test that wants logins only has to mention
        // allow_anonymous itself to keep this line out.
        if (!extra_.contains("allow_anonymous"))
            f.write("allow_anonymous true\n");
        // Closing flushes the file, which must be complete before the broker reads it.
        f.close();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(CORVALIN_MOSQUITTO_PATH, {"-c", conf});
        if (!process_.waitForStarted(5000))
            return false;
        // A started process has not necessarily opened its listener yet, so readiness is judged by
        // a connection. Only port_ is tried: a test that adds a listener in extraConfig must wait
        // for that port itself.
        return waitUntil([this] { return portOpen(port_) || process_.state() != QProcess::Running; }, 5000)
            && process_.state() == QProcess::Running;
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        // SIGTERM lets the broker shut down in order; kill() follows only if it is still there
        // after 5 s, and the second wait then collects the killed process.
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
        // Moved out of the process object so that the log covers the runs before and after a
        // restart.
        log_ += process_.readAll();
    }

    // Output read here from a running broker is not added to log_, so call stop() first to have
    // the full text at every call.
    QByteArray log() { return log_ + process_.readAll(); }
    int port() const { return port_; }
    ~TestBroker() { stop(); }

private:
    QString dir_;
    int port_ = 0;
    QString extra_;
    QProcess process_;
    QByteArray log_;
};

// One message as it arrived. TestClient fills every field; ScriptedBroker records only topic and
// payload and leaves the others at their defaults.
struct Received
{
    QString topic;
    QByteArray payload;
    QByteArray correlation;
    bool retained = false;

    // A payload that is not a JSON object gives an empty object, so a predicate looking up a key
    // simply finds nothing.
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

// An MQTT v5 client with its own network thread; reconnects by itself.
class TestClient
{
public:
    TestClient()
    {
        mosquitto_lib_init();
        // With no id given the library makes one up. The session is clean, so the broker keeps no
        // subscriptions over a reconnect. The last argument comes back to the callbacks as self.
        mosq_ = mosquitto_new(nullptr, true, this);
        // Has to be set before connecting; correlation data exists only in version 5.
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_message_v5_callback_set(
            mosq_, [](mosquitto *, void *self, const mosquitto_message *m, const mosquitto_property *props) {
                static_cast<TestClient *>(self)->received(m, props);
            });
        // Runs on the library's network thread at every CONNACK, reconnects included. The
        // subscriptions are sent before connects_ goes up, so they precede whatever the test
        // publishes once connect() has returned. A refused login leaves connects_ alone.
        mosquitto_connect_v5_callback_set(mosq_, [](mosquitto *, void *self, int rc, int, const mosquitto_property *) {
            TestClient *c = static_cast<TestClient *>(self);
            if (rc == 0) {
                for (const QByteArray &filter : c->filters_)
                    mosquitto_subscribe_v5(c->mosq_, nullptr, filter.constData(), 1, 0, nullptr);
                std::lock_guard<std::mutex> lock(c->mutex_);
                ++c->connects_;
            }
        });
        // A constant delay of 1 s without backoff, so the client is soon back after a broker
        // restart.
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    }
    ~TestClient()
    {
        // The order matters: the disconnect lets the network thread end, loop_stop() without force
        // waits for that, and only then may the handle go, as the callbacks use it and this
        // object.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }

    // Subscribes to the filters at every (re)connection.
    bool connect(int port, const QStringList &filters, const char *user = nullptr, const char *password = nullptr)
    {
        // Filled before the network thread starts, because the connect callback reads the list
        // without the mutex.
        for (const QString &f : filters)
            filters_.append(f.toUtf8());
        if (user)
            mosquitto_username_pw_set(mosq_, user, password);
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 5) != MOSQ_ERR_SUCCESS)
            return false;
        mosquitto_loop_start(mosq_);
        // mosquitto_connect() does not wait for the CONNACK, which the network thread handles. A
        // refused login therefore shows as connects_ still 0 after 5 s, and false.
        return waitUntil(
            [this] {
                std::lock_guard<std::mutex> l(mutex_);
                return connects_ > 0;
            },
            5000);
    }

    // Sent at QoS 1. True means that the library took the message, not that the broker has
    // acknowledged it. An empty correlation sends no such property at all.
    bool publish(const QString &topic, const QByteArray &payload, const QByteArray &correlation = QByteArray(),
                 bool retain = false)
    {
        mosquitto_property *props = nullptr;
        if (!correlation.isEmpty())
            mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.constData(),
                                          static_cast<uint16_t>(correlation.size()));
        const QByteArray t = topic.toUtf8();
        const int rc =
            mosquitto_publish_v5(mosq_, nullptr, t.constData(), payload.size(), payload.constData(), 1, retain, props);
        mosquitto_property_free_all(&props);
        return rc == MOSQ_ERR_SUCCESS;
    }

    // Returns a copy made under the lock, so the caller can go through it while the network thread
    // appends. An empty topic selects everything.
    QList<Received> all(const QString &topic = QString()) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QList<Received> out;
        for (const Received &r : received_)
            if (topic.isEmpty() || r.topic == topic)
                out.append(r);
        return out;
    }
    // The first message on topic that pred accepts, waiting up to timeoutMs.
    bool waitFor(const QString &topic, const std::function<bool(const Received &)> &pred, int timeoutMs,
                 Received *found = nullptr) const
    {
        return waitUntil(
            [&] {
                // Each round starts again from the oldest message, so one that came before the
                // call counts too; use clear() first to see only newer ones. pred runs without the
                // lock and may see the same message several times.
                for (const Received &r : all(topic))
                    if (pred(r)) {
                        if (found)
                            *found = r;
                        return true;
                    }
                return false;
            },
            timeoutMs);
    }
    int connects() const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return connects_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(mutex_);
        received_.clear();
    }

private:
    void received(const mosquitto_message *m, const mosquitto_property *props)
    {
        Received r;
        r.topic = QString::fromUtf8(m->topic);
        // Copied, since the library's message is valid only during the callback.
        r.payload = QByteArray(static_cast<const char *>(m->payload), m->payloadlen);
        r.retained = m->retain;
        void *data = nullptr;
        uint16_t len = 0;
        // The library allocates the data it hands out here, and the caller has to free it.
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
            r.correlation = QByteArray(static_cast<const char *>(data), len);
            free(data);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(r);
    }

    mosquitto *mosq_ = nullptr;
    QList<QByteArray> filters_;
    // Guards received_ and connects_, which the network thread changes while the test reads them;
    // mutable so that const readers can lock it.
    mutable std::mutex mutex_;
    QList<Received> received_;
    int connects_ = 0;
};

// A broker of a few lines on a free loopback port, for what mosquitto will
// not do: it answers CONNECT with an accepting CONNACK (then, with
// closeAfterConnack, closes the connection), SUBSCRIBE with subackReason,
// a QoS 1 PUBLISH with PUBACK and PINGREQ with PINGRESP, and keeps the
// topics and payloads published to it.
class ScriptedBroker
{
public:
    // Set this and the three fields below before start(): the serving thread reads them without a
    // lock.
    bool closeAfterConnack = false;
    int subackReason = 1;   // granted QoS 1; 0x87: not authorized
    QByteArray afterSuback; // a packet sent to the client after the first SUBACK
    QString dropOnFirst;    // close the connection, unanswered, on the first PUBLISH to this topic

    bool start()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0)
            return false;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The socket already listens at this point, so a client may connect as soon as start()
        // returns.
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~ScriptedBroker()
    {
        // The thread is told to end and joined before the listening socket is closed, since it
        // still polls that socket; it notices within about one poll timeout of 50 ms.
        done_.store(true);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    QList<Received> published() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return published_;
    }

private:
    void serve()
    {
        int client = -1;
        QByteArray in;
        while (!done_.load()) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {client, POLLIN, 0}};
            if (::poll(fds, client >= 0 ? 2 : 1, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                // One client is served at a time: a new connection replaces the old one, and any
                // half-received packet of the old one is dropped.
                if (client >= 0)
                    ::close(client);
                client = ::accept(fd_, nullptr, nullptr);
                in.clear();
                // The poll result for the second entry belongs to the client just closed, so poll
                // again before reading.
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(client);
                client = -1;
                continue;
            }
            // TCP keeps no packet borders: a read may bring part of a packet or several, so the
            // bytes gather here until answer() finds whole ones.
            in.append(buffer, static_cast<int>(n));
            if (!answer(client, &in)) {
                ::close(client);
                client = -1;
            }
        }
        if (client >= 0)
            ::close(client);
    }

    // Answers each whole packet in *in; false to close the connection.
    bool answer(int client, QByteArray *in)
    {
        for (;;) {
            int length = 0, shift = 0, at = 1;
            bool lengthRead = false;
            // The remaining length comes in one to four bytes, seven bits each, lowest first, the
            // top bit meaning that another follows. The bytes C1 02 give 65 + 2 * 128 = 321, and
            // at ends at 3, where the body begins.
            while (!lengthRead && at < in->size() && at <= 4) {
                const uchar b = static_cast<uchar>(in->at(at++));
                length |= (b & 0x7F) << shift;
                shift += 7;
                lengthRead = !(b & 0x80);
            }
            // Nothing has been removed from the buffer yet, so the next call reads the header
            // again from its start.
            if (!lengthRead || in->size() < at + length)
                return true; // not whole yet
            const uchar type = static_cast<uchar>(in->at(0));
            const QByteArray body = in->mid(at, length);
            in->remove(0, at + length);
            QByteArray reply;
            if ((type >> 4) == 1) { // CONNECT
                reply = QByteArray("\x20\x03\x00\x00\x00", 5);
                ++connections_;
            } else if ((type >> 4) == 8) { // SUBSCRIBE: packet id, then properties and filters
                // The remaining length of 4 covers the packet id, an empty property list and one
                // reason code, so this answers a SUBSCRIBE with a single filter.
                reply = QByteArray("\x90\x04", 2) + body.left(2) + QByteArray(1, 0) + char(subackReason);
            } else if ((type >> 4) == 3) { // PUBLISH: topic, packet id (QoS 1), properties, payload
                // The length is two bytes, high one first: "plant/line1/status" comes as 00 12, so
                // p starts at 2 + 18 = 20.
                const int topicLength = (static_cast<uchar>(body.at(0)) << 8) | static_cast<uchar>(body.at(1));
                Received r;
                r.topic = QString::fromUtf8(body.mid(2, topicLength));
                int p = 2 + topicLength;
                // These two bits are the QoS. At QoS 0 there is no packet id to skip and no reply.
                if (type & 0x06) {
                    reply = QByteArray("\x40\x02", 2) + body.mid(p, 2);
                    p += 2;
                }
                r.payload = body.mid(p + 1 + static_cast<uchar>(body.at(p))); // short properties only
                {
                    // Recorded before the drop below, so published() also holds the message whose
                    // connection is cut.
                    std::lock_guard<std::mutex> lock(mutex_);
                    published_.append(r);
                }
                // Returning here skips the PUBACK. It happens once per broker, so the same message
                // sent again after the reconnect is acknowledged.
                if (!dropOnFirst.isEmpty() && r.topic == dropOnFirst && !dropped_) {
                    dropped_ = true;
                    return false;
                }
            } else if ((type >> 4) == 12) { // PINGREQ
                reply = QByteArray("\xD0\x00", 2);
            } else if ((type >> 4) == 14) { // DISCONNECT
                return false;
            }
            // Appended to the SUBACK and written with it, so the client gets the packet right
            // after its subscription is answered, and only on the first one even if it reconnects.
            if ((type >> 4) == 8 && !afterSuback.isEmpty() && !sentAfterSuback_) {
                sentAfterSuback_ = true;
                reply += afterSuback;
            }
            if (!reply.isEmpty() && ::write(client, reply.constData(), reply.size()) != reply.size())
                return false;
            // Checked after the write, so the client has been sent its accepting CONNACK before
            // the connection closes.
            if ((type >> 4) == 1 && closeAfterConnack)
                return false;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    // The atomics cross between the test's thread and the serving thread; dropped_ and
    // sentAfterSuback_ are used by the serving thread alone.
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    bool dropped_ = false;
    bool sentAfterSuback_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    QList<Received> published_;
};

#endif
