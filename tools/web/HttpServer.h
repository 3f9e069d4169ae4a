// The embedded HTTP server of the web panels (civetweb underneath, on its own
// threads). Every request first passes the Host and Origin checks; routes are
// fixed paths; a push stream sends server-sent events, each client through a
// bounded queue, so that a slow or vanished browser costs the sender nothing.
#ifndef CORVALIN_TOOLS_WEB_HTTPSERVER_H
#define CORVALIN_TOOLS_WEB_HTTPSERVER_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mg_connection;
struct mg_context;

namespace Web {

struct HttpRequest
{
    std::string method;
    std::string path;
    std::string query; // raw, after '?'
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    std::string header(const char *name) const;    // case-insensitive; empty when absent
    std::string queryValue(const char *key) const; // decoded; empty when absent
};

struct HttpResponse
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;

    static HttpResponse json(std::string body, int status = 200);
    // {"error": message}
    static HttpResponse error(int status, const std::string &message);
};

using Handler = std::function<HttpResponse(const HttpRequest &)>;

struct ServerSettings
{
    std::string address = "127.0.0.1";
    int port = 0;       // 0: a free one
    std::string token;  // empty: requests that need one are refused
    int maxStreams = 8; // push-stream clients at once
    // What a client may lag by before it is sent a fresh snapshot instead:
    // so many messages, or so many bytes (one message alone is always queued).
    size_t streamQueue = 64;
    size_t streamQueueBytes = 1 << 20;
    size_t maxBody = 4096;
    // Arrays and objects inside one another in a POST body: every body is one
    // flat object. Deeper ones cost the parser its stack, and one array in an
    // object cost memory for good (JsonNesting.h).
    int maxBodyDepth = 1;
};

// "[ADDR:]PORT" with an IPv4 literal, "localhost" or a bracketed IPv6
// literal (where civetweb was built with IPv6); the address defaults to
// 127.0.0.1.
bool ipv6Supported();
bool parseListenAddress(const std::string &text, std::string *address, int *port, std::string *error);

class HttpServer
{
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Routes, before start(). A POST route that needs the token answers 403
    // without one (and always when the server has no token).
    void get(const std::string &path, Handler handler);
    void post(const std::string &path, Handler handler, bool needsToken);
    void asset(const std::string &path, const std::string &contentType, const std::string &bytes);
    // The push stream; welcome() gives the first event's data (a snapshot),
    // built on the client's own thread, and again after the client lagged.
    void stream(const std::string &path, std::function<std::string()> welcome);

    bool start(const ServerSettings &settings, std::string *error);
    void stop();

    int port() const { return port_; }
    // http://ADDR:PORT/ with the address it listens on: 0.0.0.0 is every
    // interface, and is said so, not passed off as the loopback one.
    std::string url() const { return urlFor(settings_.address, port_); }
    static std::string urlFor(const std::string &address, int port);
    bool hasToken() const { return !settings_.token.empty(); }
    const std::string &token() const { return settings_.token; }

    // Queues one event for every stream client; never waits on a socket.
    void broadcast(const std::string &event, const std::string &data);
    int streamClients() const;

private:
    struct Route
    {
        Handler handler;
        bool post = false;
        bool needsToken = false;
    };
    struct Asset
    {
        std::string contentType;
        std::string bytes;
    };
    struct Stream;

    static int dispatch(mg_connection *conn, void *self);
    int serve(mg_connection *conn);
    int serveStream(mg_connection *conn);
    // headersOnly: the answer to a HEAD, its Content-Length that of the body left out.
    void send(mg_connection *conn, const HttpResponse &response, bool headersOnly = false);

    ServerSettings settings_;
    mg_context *context_ = nullptr;
    int port_ = 0;
    int listenSocket_ = -1; // civetweb's, shut down to stop it at once
    std::map<std::string, Route> routes_;
    std::map<std::string, Asset> assets_;
    std::string streamPath_;
    std::function<std::string()> welcome_;
    std::unique_ptr<Stream> stream_;
};

} // namespace Web

#endif
