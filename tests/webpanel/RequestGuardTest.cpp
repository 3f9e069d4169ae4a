// The checks in front of every web panel request: which Host and Origin
// headers pass, the token comparison, how deep a body nests, and the --http address text.
#include "tools/web/HttpServer.h"
#include "tools/web/RequestGuard.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestGuard, HostMustBeAnAddressOrLocalhostOnOurPort)
{
    const struct
    {
        const char *host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", true},
        {"localhost:8080", true},
        {"LOCALHOST:8080", true},
        {"[::1]:8080", true},
        {"192.0.2.7:8080", true},         // the machine's own address when bound to it
        {"127.0.0.1:8081", false},        // another port
        {"127.0.0.1", false},             // port 80 implied
        {"attacker.example:8080", false}, // a rebound DNS name
        {"localhost.attacker.example:8080", false},
        {"127.0.0.1.nip.io:8080", false},
        {"[::1]", false},
        {"", false},
        {"127.0.0.1:80x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Web::hostAllowed(c.host, 8080), c.allowed) << c.host;
}

TEST(RequestGuard, OriginMustBeTheServersOwn)
{
    const struct
    {
        const char *origin;
        const char *site;
        bool allowed;
    } cases[] = {
        {"", "", true}, // curl, or a same-origin GET
        {"http://127.0.0.1:8080", "same-origin", true},
        {"http://127.0.0.1:8080", "", true},
        {"http://127.0.0.1:9090", "", false}, // another local server's page
        {"http://localhost:8080", "", false}, // same server, other name: not the Host sent
        {"null", "", false},
        {"https://127.0.0.1:8080", "", false},
        {"", "cross-site", false},
        {"", "same-site", false},
        {"http://127.0.0.1:8080", "cross-site", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Web::originAllowed(c.origin, "127.0.0.1:8080", c.site), c.allowed) << c.origin << " " << c.site;
}

TEST(RequestGuard, TokenMustMatchExactly)
{
    const std::string token = Web::newToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_NE(token, Web::newToken());
    EXPECT_TRUE(Web::tokenMatches(token, token));
    EXPECT_FALSE(Web::tokenMatches(token.substr(0, 31), token));
    EXPECT_FALSE(Web::tokenMatches(token + "0", token));
    EXPECT_FALSE(Web::tokenMatches("", token));
    EXPECT_FALSE(Web::tokenMatches("", "")); // no token set: nothing matches
}

TEST(RequestGuard, NestingIsCountedOutsideStrings)
{
    const struct
    {
        const char *json;
        bool within; // three levels
    } cases[] = {
        {"{\"var\": \"speed\"}", true},
        {"[[[1]]]", true},
        {"[[[[1]]]]", false},
        {"{\"a\": {\"b\": [{}]}}", false},
        {"[[[]]],[[[]]]", true}, // side by side, not inside
        {"{\"v\": \"[[[[[[\"}", true},
        {"{\"v\": \"\\\"[[[[[[\"}", true}, // an escaped quote does not end the string
        {"]]]][[[[", false},               // closing first earns no levels
        {"", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Web::nestingWithin(c.json, 3), c.within) << c.json;
}

// The address the start line names is the one listened on: 0.0.0.0 (every
// interface) was named as 127.0.0.1, as if only this machine could reach it.
TEST(RequestGuard, ListenAddressText)
{
    const struct
    {
        const char *text;
        bool ok;
        const char *address;
        int port;
        const char *url;
    } cases[] = {
        {"0", true, "127.0.0.1", 0, "http://127.0.0.1:0/"},
        {"8080", true, "127.0.0.1", 8080, "http://127.0.0.1:8080/"},
        {"localhost:8080", true, "127.0.0.1", 8080, "http://127.0.0.1:8080/"},
        {"0.0.0.0:80", true, "0.0.0.0", 80, "http://0.0.0.0:80/"},
        {"[::1]:8080", Web::ipv6Supported(), "[::1]", 8080,
         "http://[::1]:8080/"}, // refused at once where it could not listen
        {"[::]:8080", Web::ipv6Supported(), "[::]", 8080, "http://[::]:8080/"},
        {"65536", false, "", 0, ""},
        {"-1", false, "", 0, ""},
        {"example.com:80", false, "", 0, ""},
        {"127.0.0.1:", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const auto &c : cases) {
        std::string address, error;
        int port = -1;
        EXPECT_EQ(Web::parseListenAddress(c.text, &address, &port, &error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
            EXPECT_EQ(Web::HttpServer::urlFor(address, port), c.url) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

} // namespace
