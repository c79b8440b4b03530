// The per-call choices of the HTTP helper: agent, extra header lines and
// header names kept as sent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HttpGet.h"
#include "HttpTestServer.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

TEST(HttpGetOptions, AgentHeaderLinesAndExactNames)
{
    setenv("no_proxy", "127.0.0.1", 1);
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r;
        r.headers = {{"Content-Type", "text/plain"}, {"X-Time", "10:11:12"}};
        r.body = "ok";
        return r;
    });
    const std::string url = server.BaseUrl() + "/o";
    CByteArray data;
    CMapStringToString headers;
    long status = 0;

    // Defaults: the usual agent, no extra lines, names folded to capitals.
    ASSERT_TRUE(HttpGetData(url.c_str(), &data, 0, &headers, nullptr, &status, HttpGetOptions()));
    EXPECT_EQ(status, 200);
    CString v;
    EXPECT_TRUE(headers.Lookup("CONTENT-TYPE", v));
    EXPECT_TRUE(headers.Lookup("X-TIME", v));
    EXPECT_EQ(v, "10:11:12");
    auto first = server.Requests().back();
    EXPECT_NE(first.headers.at("user-agent"), "Test Agent");
    EXPECT_EQ(first.headers.count("x-extra"), 0u);

    HttpGetOptions options;
    options.userAgent = "Test Agent";
    options.headerLines = {"X-Extra: one", "Pragma: no-cache"};
    options.exactHeaderNames = true;
    ASSERT_TRUE(HttpGetData(url.c_str(), &data, 0, &headers, nullptr, &status, options));
    EXPECT_TRUE(headers.Lookup("Content-Type", v));
    EXPECT_FALSE(headers.Lookup("CONTENT-TYPE", v));
    const auto second = server.Requests().back();
    EXPECT_EQ(second.headers.at("user-agent"), "Test Agent");
    EXPECT_EQ(second.headers.at("x-extra"), "one");
    EXPECT_EQ(second.headers.at("pragma"), "no-cache");

    // The next call on the same thread starts from the defaults again.
    ASSERT_TRUE(HttpGetData(url.c_str(), &data, 0, nullptr, nullptr));
    EXPECT_EQ(server.Requests().back().headers.count("x-extra"), 0u);
}
