#include "HttpServer.h"

#include "RequestGuard.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Web {

namespace {

// How long a quiet stream waits before a comment line keeps proxies and the
// browser from timing it out; also how soon a vanished client is noticed.
const auto streamKeepAlive = std::chrono::seconds(10);
// How long a stopping server lets its stream clients send what they have.
const auto streamFlushWait = std::chrono::seconds(1);

std::string eventText(const std::string &event, const std::string &data)
{
    std::string out = "event: " + event + "\n";
    size_t start = 0;
    for (;;) {
        const size_t end = data.find('\n', start);
        out += "data: " + data.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out + "\n";
}

bool writeAll(mg_connection *conn, const std::string &text)
{
    return mg_write(conn, text.data(), text.size()) == static_cast<int>(text.size());
}

std::string jsonQuoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int silentLog(const mg_connection *, const char *)
{
    return 1;
}

// The socket civetweb listens on for address:port (-1 when none is found).
// civetweb's accepting thread waits on it up to 2 s at a time and looks
// whether to stop only between waits, so mg_stop() alone took up to 2 s;
// shut down, the socket wakes that thread at once.
int listeningSocket(const std::string &address, int port)
{
    in_addr want{};
    if (inet_pton(AF_INET, address.c_str(), &want) != 1)
        return -1;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent *entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == dirfd(dir))
            continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in at{};
        socklen_t atSize = sizeof at;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening
            && getsockname(fd, reinterpret_cast<sockaddr *>(&at), &atSize) == 0 && at.sin_family == AF_INET
            && ntohs(at.sin_port) == port && at.sin_addr.s_addr == want.s_addr) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Why address:port cannot be bound, as the system says it ("Address already
// in use"); empty when it can be, or the address is no literal. civetweb
// tells every such failure as "Failed to setup server ports".
std::string bindError(const std::string &address, int port)
{
    sockaddr_storage at{};
    socklen_t size = 0;
    const bool v6 = address.size() > 2 && address.front() == '[' && address.back() == ']';
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&at);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, address.substr(1, address.size() - 2).c_str(), &a->sin6_addr) != 1)
            return std::string();
        size = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&at);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
            return std::string();
        size = sizeof *a;
    }
    const int fd = socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    // As civetweb binds: a port whose connections are still closing is free.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int failed = bind(fd, reinterpret_cast<sockaddr *>(&at), size) != 0 ? errno : 0;
    close(fd);
    return failed ? std::string(std::strerror(failed)) : std::string();
}

} // namespace

struct HttpServer::Stream
{
    struct Client
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> queue;
        size_t queuedBytes = 0;
        bool lagged = false;
    };
    mutable std::mutex mutex;
    std::condition_variable gone; // a client left
    std::vector<std::shared_ptr<Client>> clients;
    std::atomic<bool> stopping{false};
};

std::string HttpRequest::header(const char *name) const
{
    for (const auto &h : headers) {
        if (strcasecmp(h.first.c_str(), name) == 0)
            return h.second;
    }
    return std::string();
}

std::string HttpRequest::queryValue(const char *key) const
{
    std::vector<char> buf(query.size() + 1);
    const int n = mg_get_var(query.data(), query.size(), key, buf.data(), buf.size());
    return n < 0 ? std::string() : std::string(buf.data(), static_cast<size_t>(n));
}

HttpResponse HttpResponse::json(std::string body, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpResponse HttpResponse::error(int status, const std::string &message)
{
    return json("{\"error\":" + jsonQuoted(message) + "}", status);
}

bool ipv6Supported()
{
    return mg_check_feature(8) != 0;
}

bool parseListenAddress(const std::string &text, std::string *address, int *port, std::string *error)
{
    std::string host = "127.0.0.1";
    std::string digits = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        digits = text.substr(colon + 1);
        if (host == "localhost")
            host = "127.0.0.1";
        unsigned char buf[16];
        const bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']'
            && inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
        if (!v6 && inet_pton(AF_INET, host.c_str(), buf) != 1) {
            *error = "the address must be an IPv4 literal, [IPv6] or localhost, not \"" + host + "\"";
            return false;
        }
        // Without it civetweb fails to listen, saying only that it could
        // not set up its ports, as for a port in use.
        if (v6 && !ipv6Supported()) {
            *error = "this build's HTTP server (civetweb) has no IPv6: give an IPv4 address, not " + host;
            return false;
        }
    }
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos
        || std::stoi(digits) > 65535) {
        *error = "the port must be a number from 0 to 65535, not \"" + digits + "\"";
        return false;
    }
    *address = host;
    *port = std::stoi(digits);
    return true;
}

HttpServer::HttpServer() : stream_(new Stream) {}

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::get(const std::string &path, Handler handler)
{
    Route r;
    r.handler = std::move(handler);
    routes_[path] = r;
}

void HttpServer::post(const std::string &path, Handler handler, bool needsToken)
{
    Route r;
    r.handler = std::move(handler);
    r.post = true;
    r.needsToken = needsToken;
    routes_[path] = r;
}

void HttpServer::asset(const std::string &path, const std::string &contentType, const std::string &bytes)
{
    assets_[path] = Asset{contentType, bytes};
}

void HttpServer::stream(const std::string &path, std::function<std::string()> welcome)
{
    streamPath_ = path;
    welcome_ = std::move(welcome);
}

bool HttpServer::start(const ServerSettings &settings, std::string *error)
{
    settings_ = settings;
    stream_->stopping = false;
    mg_init_library(0);
    const std::string ports = settings.address + ":" + std::to_string(settings.port);
    // Threads: every stream client holds one, the rest serve short requests.
    const std::string threads = std::to_string(settings.maxStreams + 8);
    // A connection holds a thread from its accept until it is answered, so
    // connections that send nothing, or half a request, keep the others
    // waiting until this runs out (240 of them from loopback stalled the
    // panel for 70 s at 5 s). civetweb has one timeout for a request's header,
    // its body and a write that makes no progress: a page whose stream takes
    // nothing for so long is cut off, and connects again for a fresh snapshot
    // (it calls itself not live after 4 s of silence anyway).
    const char *const requestTimeoutMs = "1000";
    // civetweb answers a CORS preflight itself, before any handler and so
    // before the Host and Origin checks, with "Access-Control-Allow-Origin: *"
    // unless these are empty: then the preflight reaches serve() and is
    // refused there.
    const char *options[] = {
        "listening_ports",
        ports.c_str(),
        "num_threads",
        threads.c_str(),
        "request_timeout_ms",
        requestTimeoutMs,
        "enable_keep_alive",
        "no",
        // A request to "http://ADDR:PORT/path" (the absolute form) on this
        // port is served, its address checked as a Host is: with this on,
        // civetweb closed such a connection without a word unless the
        // address was its "authentication domain".
        "enable_auth_domain_check",
        "no",
        "access_control_allow_origin",
        "",
        "access_control_allow_methods",
        "",
        "access_control_allow_headers",
        "",
        nullptr,
    };
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.log_message = silentLog;
    mg_init_data init;
    std::memset(&init, 0, sizeof init);
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    mg_error_data failure;
    std::memset(&failure, 0, sizeof failure);
    char text[256] = {0};
    failure.text = text;
    failure.text_buffer_size = sizeof text;
    context_ = mg_start2(&init, &failure);
    if (!context_) {
        const std::string why = bindError(settings.address, settings.port);
        *error = "cannot listen on " + ports
            + (!why.empty()  ? ": " + why
                   : text[0] ? ": " + std::string(text)
                             : std::string());
        mg_exit_library();
        return false;
    }
    mg_server_port listening[4];
    std::memset(listening, 0, sizeof listening);
    const int n = mg_get_server_ports(context_, 4, listening);
    port_ = n > 0 ? listening[0].port : settings.port;
    listenSocket_ = listeningSocket(settings.address, port_);
    mg_set_request_handler(context_, "/", &HttpServer::dispatch, this);
    return true;
}

void HttpServer::stop()
{
    if (!context_)
        return;
    {
        std::unique_lock<std::mutex> lock(stream_->mutex);
        stream_->stopping = true;
        for (const auto &c : stream_->clients) {
            std::lock_guard<std::mutex> clientLock(c->mutex);
            c->wake.notify_all();
        }
        // The clients send what was queued for them first (civetweb writes
        // nothing once it stops); a client that does not take it in time is
        // cut off.
        stream_->gone.wait_for(lock, streamFlushWait, [this] { return stream_->clients.empty(); });
    }
    if (listenSocket_ >= 0)
        shutdown(listenSocket_, SHUT_RDWR);
    listenSocket_ = -1;
    mg_stop(context_);
    context_ = nullptr;
    mg_exit_library();
}

std::string HttpServer::urlFor(const std::string &address, int port)
{
    return "http://" + address + ":" + std::to_string(port) + "/";
}

void HttpServer::broadcast(const std::string &event, const std::string &data)
{
    const std::string text = eventText(event, data);
    std::lock_guard<std::mutex> lock(stream_->mutex);
    for (const auto &c : stream_->clients) {
        std::lock_guard<std::mutex> clientLock(c->mutex);
        if (c->lagged)
            continue;
        if (c->queue.size() >= settings_.streamQueue
            || (!c->queue.empty() && c->queuedBytes + text.size() > settings_.streamQueueBytes)) {
            // It will get a whole snapshot instead of the updates it missed.
            c->queue.clear();
            c->queuedBytes = 0;
            c->lagged = true;
        } else {
            c->queue.push_back(text);
            c->queuedBytes += text.size();
        }
        c->wake.notify_one();
    }
}

int HttpServer::streamClients() const
{
    std::lock_guard<std::mutex> lock(stream_->mutex);
    return static_cast<int>(stream_->clients.size());
}

int HttpServer::dispatch(mg_connection *conn, void *self)
{
    return static_cast<HttpServer *>(self)->serve(conn);
}

void HttpServer::send(mg_connection *conn, const HttpResponse &response, bool headersOnly)
{
    mg_response_header_start(conn, response.status);
    mg_response_header_add(conn, "Content-Type", response.contentType.c_str(), -1);
    mg_response_header_add(conn, "Content-Length", std::to_string(response.body.size()).c_str(), -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
    mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
    mg_response_header_add(conn, "Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                           "frame-ancestors 'none'",
                           -1);
    mg_response_header_send(conn);
    if (!response.body.empty() && !headersOnly)
        mg_write(conn, response.body.data(), response.body.size());
}

int HttpServer::serve(mg_connection *conn)
{
    const mg_request_info *info = mg_get_request_info(conn);
    HttpRequest req;
    req.method = info->request_method ? info->request_method : "";
    req.path = info->local_uri ? info->local_uri : "";
    req.query = info->query_string ? info->query_string : "";
    for (int i = 0; i < info->num_headers; ++i)
        req.headers.emplace_back(info->http_headers[i].name, info->http_headers[i].value);

    // Two Host headers are two servers named: another server in front may
    // have taken the other one.
    int hosts = 0;
    int lengths = 0;
    bool chunked = false;
    bool lengthNumber = true;
    for (const auto &h : req.headers) {
        hosts += strcasecmp(h.first.c_str(), "Host") == 0;
        chunked = chunked || strcasecmp(h.first.c_str(), "Transfer-Encoding") == 0;
        if (strcasecmp(h.first.c_str(), "Content-Length") == 0) {
            ++lengths;
            // Digits only: civetweb reads "1e3" as 1 and "+16" as 16, where
            // another reader may refuse them or read them otherwise.
            const size_t end = h.second.find_last_not_of(" \t");
            const std::string digits = end == std::string::npos ? std::string() : h.second.substr(0, end + 1);
            lengthNumber = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        }
    }
    if (hosts > 1) {
        send(conn, HttpResponse::error(400, "a request names one Host"));
        return 400;
    }
    // So are two ends of one body: civetweb reads up to the first
    // Content-Length (or the chunks), and another reader may take the other,
    // and the rest of the body as a request of its own.
    if (lengths > 1 || (lengths > 0 && chunked) || !lengthNumber) {
        send(conn, HttpResponse::error(400, "a body has one length: one Content-Length of digits, or chunks"));
        return 400;
    }
    // The absolute form names the server in the request line, and that name
    // counts, not the Host header's.
    std::string host = req.header("Host");
    const std::string target = info->request_uri ? info->request_uri : "";
    if (!target.empty() && target[0] != '/') {
        const size_t scheme = target.find("://");
        if (scheme == std::string::npos || strcasecmp(target.substr(0, scheme).c_str(), "http") != 0) {
            send(conn, HttpResponse::error(400, "this server speaks plain http"));
            return 400;
        }
        host = target.substr(scheme + 3, target.find('/', scheme + 3) - scheme - 3);
    }
    if (!hostAllowed(host, port_)) {
        send(conn, HttpResponse::error(421, "this server answers to its address only (Host: " + host + ")"));
        return 421;
    }
    if (!originAllowed(req.header("Origin"), host, req.header("Sec-Fetch-Site"))) {
        send(conn, HttpResponse::error(403, "cross-origin requests are refused"));
        return 403;
    }

    if (req.method == "GET" && req.path == streamPath_ && !streamPath_.empty())
        return serveStream(conn);
    // HEAD is a GET answered without its body: a probe's "curl -I" was told
    // that the page is not there.
    const bool head = req.method == "HEAD";
    if (head)
        req.method = "GET";
    const auto asset = assets_.find(req.path);
    if ((asset != assets_.end() && req.method != "GET") || (!streamPath_.empty() && req.path == streamPath_)) {
        send(conn, HttpResponse::error(405, "method not allowed"), head);
        return 405;
    }
    if (asset != assets_.end()) {
        HttpResponse r;
        r.contentType = asset->second.contentType;
        r.body = asset->second.bytes;
        send(conn, r, head);
        return 200;
    }
    const auto route = routes_.find(req.path);
    if (route == routes_.end()) {
        send(conn, HttpResponse::error(404, "no such page"), head);
        return 404;
    }
    if ((route->second.post ? "POST" : "GET") != req.method) {
        send(conn, HttpResponse::error(405, "method not allowed"), head);
        return 405;
    }
    if (route->second.post) {
        // A form or a plain cross-site request cannot send this type without
        // a preflight, which is refused above.
        if (!isJsonType(req.header("Content-Type"))) {
            send(conn, HttpResponse::error(415, "the body must be application/json"));
            return 415;
        }
        if (route->second.needsToken) {
            if (settings_.token.empty()) {
                send(conn, HttpResponse::error(403, "changes from the web panel are off"));
                return 403;
            }
            if (!tokenMatches(req.header("X-Corvalin-Token"), settings_.token)) {
                send(conn, HttpResponse::error(403, "missing or wrong token"));
                return 403;
            }
        }
        if (info->content_length > static_cast<long long>(settings_.maxBody)) {
            send(conn, HttpResponse::error(413, "the body is too large"));
            return 413;
        }
        char buf[1024];
        for (;;) {
            const int n = mg_read(conn, buf, sizeof buf);
            if (n <= 0)
                break;
            req.body.append(buf, static_cast<size_t>(n));
            if (req.body.size() > settings_.maxBody) {
                send(conn, HttpResponse::error(413, "the body is too large"));
                return 413;
            }
        }
        // The client went away, or stopped sending, before the whole body
        // came: what came is not the request, even when it parses.
        if (info->content_length >= 0 && static_cast<long long>(req.body.size()) < info->content_length) {
            send(conn, HttpResponse::error(400, "the body ended before its Content-Length"));
            return 400;
        }
        // The bodies are flat objects; a deeply nested one would overflow the
        // parser's stack (civetweb as Debian builds it gives its threads 100 KiB) and end the program.
        if (!nestingWithin(req.body, settings_.maxBodyDepth)) {
            send(conn, HttpResponse::error(400, "the body is nested too deeply"));
            return 400;
        }
    }
    const HttpResponse response = route->second.handler(req);
    send(conn, response, head);
    return response.status;
}

int HttpServer::serveStream(mg_connection *conn)
{
    auto client = std::make_shared<Stream::Client>();
    {
        std::lock_guard<std::mutex> lock(stream_->mutex);
        if (static_cast<int>(stream_->clients.size()) >= settings_.maxStreams || stream_->stopping) {
            send(conn,
                 HttpResponse::error(503, stream_->stopping ? "the server is stopping" : "too many live pages open"));
            return 503;
        }
        // Registered before the snapshot is made, so no update falls between.
        stream_->clients.push_back(client);
    }
    mg_printf(conn,
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
    bool open = writeAll(conn, eventText("snapshot", welcome_ ? welcome_() : std::string("{}")));
    while (open) {
        std::deque<std::string> batch;
        bool lagged = false;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(client->mutex);
            client->wake.wait_for(lock, streamKeepAlive,
                                  [&] { return !client->queue.empty() || client->lagged || stream_->stopping; });
            batch.swap(client->queue);
            client->queuedBytes = 0;
            lagged = client->lagged;
            client->lagged = false;
            stopping = stream_->stopping;
        }
        // What was sent before the server stops still goes out: the last
        // update of a run carries its end.
        if (stopping) {
            std::string text;
            for (const std::string &m : batch)
                text += m;
            if (!lagged && !text.empty())
                writeAll(conn, text);
            break;
        }
        if (lagged) {
            open = writeAll(conn, eventText("snapshot", welcome_ ? welcome_() : std::string("{}")));
            continue;
        }
        if (batch.empty()) {
            open = writeAll(conn, ": keep-alive\n\n");
            continue;
        }
        std::string text;
        for (const std::string &m : batch)
            text += m;
        // Not held twice while a slow client takes it.
        std::deque<std::string>().swap(batch);
        open = writeAll(conn, text);
    }
    std::lock_guard<std::mutex> lock(stream_->mutex);
    for (auto it = stream_->clients.begin(); it != stream_->clients.end(); ++it) {
        if (*it == client) {
            stream_->clients.erase(it);
            stream_->gone.notify_all();
            break;
        }
    }
    return 200;
}

} // namespace Web
