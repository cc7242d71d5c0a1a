/*
 * Runs httpGet against a local test server whose handler maps each path to a status, a body and,
 * for redirects, a target, and collects the body through onData. Redirects within http are
 * followed to their final page. A redirect to a file URL stops with the redirect's own status and
 * no body. Refusing data, asking to stop, and connecting to a closed port each leave the result
 * incomplete.
 */
#include "platform/HttpGet.h"

#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

namespace qv::platform
{
namespace
{
using test::HttpTestServer;

TEST (HttpGet, StreamsOnlyTheBodyOfASuccessAndSpeaksOnlyHttp)
{
    HttpTestServer server ([] (const std::string& path) -> HttpTestServer::Response
    {
        if (path == "/ok")       return { 200, "hello" };
        if (path == "/to-ok")    return { 301, "moved", "/ok" };
        if (path == "/to-file")  return { 302, "", "file:///etc/hostname" };
        return { 404, "no such page" };
    });

    const struct { const char* path; int status; bool complete; const char* body; } cases[] = {
        { "/ok", 200, true, "hello" },
        { "/to-ok", 200, true, "hello" },
        { "/nothing", 404, true, "" },
        { "/to-file", 302, false, "" },   // a redirect out of http is not followed
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        std::string body;
        HttpGetOptions options;
        // Returning true keeps the transfer going; the refusal test below returns false to end it.
        options.onData = [&] (const void* data, size_t size) { body.append (static_cast<const char*> (data), size); return true; };

        const auto result = httpGet (server.url (c.path), options);
        EXPECT_EQ (result.status, c.status);
        EXPECT_EQ (result.complete, c.complete);
        EXPECT_EQ (body, c.body);
    }
}

TEST (HttpGet, RefusalsEndTheTransfer)
{
    // A body of a megabyte gives onData and shouldStop the chance to refuse while the transfer is
    // still under way.
    HttpTestServer server ([] (const std::string&) { return HttpTestServer::Response { 200, std::string (1 << 20, 'x') }; });

    HttpGetOptions refuseData;
    refuseData.onData = [] (const void*, size_t) { return false; };
    EXPECT_FALSE (httpGet (server.url ("/"), refuseData).complete);

    HttpGetOptions stop;
    stop.shouldStop = [] { return true; };
    EXPECT_FALSE (httpGet (server.url ("/"), stop).complete);

    const auto closed = httpGet ("http://127.0.0.1:" + juce::String (HttpTestServer::closedPort()) + "/", {});
    // With nothing listening on the port there is no HTTP status to report, so the status is zero
    // or less.
    EXPECT_LE (closed.status, 0);
    EXPECT_FALSE (closed.complete);
}
} // namespace
} // namespace qv::platform
