// mqtt-listen: the subscriber side of the broker benchmark. Subscribes to the
// gateways' value topics for a while and reports, as one JSON line, how many
// messages arrived, how many the broker took in ($SYS), and how old each value
// was on arrival: from the device's change (the simulator's --clock values hold
// its time) and from the gateway's read (the message's "time").
//
//   mqtt-listen PORT FILTER SECONDS
#include <QByteArray>
#include <QDateTime>

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Listen
{
    std::mutex mutex;
    bool measuring = false;
    long messages = 0;
    std::vector<double> fromChange; // ms
    std::vector<double> fromRead;   // ms
    // $SYS/broker/messages/received: the first and the last count seen in the window.
    double sysFirst = -1, sysLast = -1;
    qint64 sysFirstAt = 0, sysLastAt = 0;
};

// "2026-12-30T08:18:16.330Z" as ms since the epoch, or -1.
qint64 wallClockMs(const char *text)
{
    int y, mo, d, h, mi, sec, ms;
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &sec, &ms) != 7)
        return -1;
    tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    return static_cast<qint64>(timegm(&t)) * 1000 + ms;
}

void onMessage(mosquitto *, void *obj, const mosquitto_message *m)
{
    Listen *l = static_cast<Listen *>(obj);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QByteArray topic(m->topic);
    const QByteArray payload(static_cast<const char *>(m->payload), m->payloadlen);
    if (topic.startsWith("$SYS/")) {
        std::lock_guard<std::mutex> lock(l->mutex);
        if (!l->measuring)
            return;
        if (l->sysFirst < 0) {
            l->sysFirst = payload.toDouble();
            l->sysFirstAt = now;
        }
        l->sysLast = payload.toDouble();
        l->sysLastAt = now;
        return;
    }
    if (topic.endsWith("/status"))
        return;
    // Read by hand: at tens of thousands of messages a second a JSON parser
    // would make the listener the bottleneck it is meant to measure.
    qint64 changed = -1;
    qint64 readAt = -1;
    const int raw = payload.indexOf("\"raw\":");
    if (raw >= 0)
        changed = std::strtoll(payload.constData() + raw + 6, nullptr, 10);
    const int time = payload.indexOf("\"time\":\"");
    if (time >= 0)
        readAt = wallClockMs(payload.constData() + time + 8);
    std::lock_guard<std::mutex> lock(l->mutex);
    if (!l->measuring)
        return;
    ++l->messages;
    // The device's time is kept modulo 2^31 ms.
    if (changed >= 0) {
        const qint64 age = ((now & 0x7FFFFFFF) - changed + 0x80000000LL) % 0x80000000LL;
        l->fromChange.push_back(static_cast<double>(age));
    }
    if (readAt >= 0)
        l->fromRead.push_back(static_cast<double>(now - readAt));
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: mqtt-listen PORT FILTER SECONDS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double seconds = std::atof(argv[3]);
    Listen l;
    mosquitto_lib_init();
    mosquitto *mosq = mosquitto_new(nullptr, true, &l);
    mosquitto_message_callback_set(mosq, onMessage);
    if (mosquitto_connect(mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "mqtt-listen: cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }
    mosquitto_subscribe(mosq, nullptr, argv[2], 0);
    mosquitto_subscribe(mosq, nullptr, "$SYS/broker/messages/received", 0);
    mosquitto_loop_start(mosq);

    // The retained backlog first, then the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        l.measuring = true;
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    std::lock_guard<std::mutex> lock(l.mutex);
    l.measuring = false;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The broker's count arrives in the same stream as the values, so behind a backlog it comes late or not at all.
    const double sysRate = l.sysLastAt > l.sysFirstAt
        ? (l.sysLast - l.sysFirst) * 1000.0 / static_cast<double>(l.sysLastAt - l.sysFirstAt)
        : -1;
    std::printf("{\"messages\": %ld, \"seconds\": %.2f, \"received_per_s\": %.0f, \"broker_in_per_s\": %.0f, "
                "\"change_ms_median\": %.1f, \"change_ms_p99\": %.1f, \"read_ms_median\": %.1f, "
                "\"read_ms_p99\": %.1f}\n",
                l.messages, elapsed, l.messages / elapsed, sysRate, quantile(l.fromChange, 0.5),
                quantile(l.fromChange, 0.99), quantile(l.fromRead, 0.5), quantile(l.fromRead, 0.99));
    std::fflush(stdout);
    std::_Exit(0);
}
