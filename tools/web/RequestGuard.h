// The checks every request to a web panel passes before a handler sees it:
// the Host it names (no DNS rebinding), the Origin it comes from (no
// cross-site requests), the token that changes to a device need, and how
// deep a body nests (JsonNesting.h).
#ifndef CORVALIN_TOOLS_WEB_REQUESTGUARD_H
#define CORVALIN_TOOLS_WEB_REQUESTGUARD_H

#include "JsonNesting.h"

#include <string>

namespace Web {

// Host must name this server by an IP literal or "localhost", on its port.
// A DNS name is refused: a page that rebinds its own name to 127.0.0.1 would
// otherwise be same-origin with the panel.
bool hostAllowed(const std::string &host, int port);

// An Origin, when the browser sends one, must be this server's own
// ("http://" + Host). fetchSite is the Sec-Fetch-Site header (may be empty);
// a browser that calls the request cross-site or same-site is refused too.
bool originAllowed(const std::string &origin, const std::string &host, const std::string &fetchSite);

// A Content-Type of application/json, in any case, with or without
// parameters ("application/json; charset=utf-8"); not another type that
// begins so ("application/jsonp").
bool isJsonType(const std::string &contentType);

// Compares without an early exit, so that timing does not tell the prefix.
bool tokenMatches(const std::string &given, const std::string &token);

// 128 random bits in hex, from the kernel; empty if none could be read.
std::string newToken();

} // namespace Web

#endif
