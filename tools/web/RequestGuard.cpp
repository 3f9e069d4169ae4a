/*
 * Judges the header values and token of a request by plain string comparison, and draws new tokens
 * from the kernel. The functions share no state. originAllowed() takes the Host as given, so its
 * answer counts only for a Host that hostAllowed() accepts.
 */
#include "RequestGuard.h"

#include <arpa/inet.h>
#include <cstdio>
#include <strings.h>

namespace Web {

namespace {

bool isIpLiteral(const std::string &name)
{
    unsigned char buf[16];
    // inet_pton takes no brackets, so "[::1]" is tried as "::1"; IPv6 without them fails the IPv4
    // parse below.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), buf) == 1;
    return inet_pton(AF_INET, name.c_str(), buf) == 1;
}

bool equalsIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

} // namespace

bool hostAllowed(const std::string &host, int port)
{
    if (host.empty())
        return false;
    // The port follows the last colon after an IPv6 literal's closing bracket.
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    std::string name = host;
    // A Host without a port means 80, the HTTP default.
    int given = 80;
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        name = host.substr(0, colon);
        const std::string digits = host.substr(colon + 1);
        // Five digits at most keep std::stoi from throwing: the largest value is 99999.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        given = std::stoi(digits);
    }
    if (given != port)
        return false;
    return equalsIgnoringCase(name, "localhost") || isIpLiteral(name);
}

bool originAllowed(const std::string &origin, const std::string &host, const std::string &fetchSite)
{
    if (!fetchSite.empty() && fetchSite != "same-origin" && fetchSite != "none")
        return false;
    // Without an Origin, only the fetchSite test above decides.
    if (origin.empty())
        return true;
    return equalsIgnoringCase(origin, "http://" + host);
}

bool isJsonType(const std::string &contentType)
{
    // Without a ';' end is npos, and substr takes the whole text.
    const size_t end = contentType.find(';');
    std::string type = contentType.substr(0, end);
    const size_t first = type.find_first_not_of(" \t");
    const size_t last = type.find_last_not_of(" \t");
    type = first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
    return equalsIgnoringCase(type, "application/json");
}

bool tokenMatches(const std::string &given, const std::string &token)
{
    // An empty token matches nothing, not even an empty given one.
    if (token.empty() || given.size() != token.size())
        return false;
    // Gathers the differing bits of every position; one mismatch leaves it nonzero.
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

std::string newToken()
{
    unsigned char bytes[16];
    FILE *f = std::fopen("/dev/urandom", "rb");
    if (!f)
        return std::string();
    const size_t got = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (got != sizeof bytes)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first: 0x3f gives "3f", so 16 bytes make 32 characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace Web
