#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

namespace qv::platform
{

/** How httpGet fetches one address. */
struct HttpGetOptions
{
    /** Extra request header lines, such as "Cache-Control: no-cache". */
    juce::StringArray headers;

    /** Time allowed to connect; a transfer that then moves fewer than 100 bytes a second for
        as long is ended as well. */
    int connectTimeoutMs = 15000;

    /** Redirects followed; one more ends the transfer with the redirect's status. */
    int maxRedirects = 5;

    /** Receives the body of an answer with status 200 piece by piece, as it arrives; answering
        false ends the transfer. Bodies of other answers are dropped. */
    std::function<bool (const void* data, size_t size)> onData;

    /** Asked often while the transfer runs, also while it waits for data (at least once a
        second); answering true ends the transfer. */
    std::function<bool()> shouldStop;
};

struct HttpGetResult
{
    /** The status of the last answer; 0 (or below) when no server answered. */
    int status = 0;

    /** True when the whole body arrived; false after an error, a refusal of onData, a stop
        or a time-out. */
    bool complete = false;
};

/**
    GET over HTTP or HTTPS on the system's libcurl, the body streamed to a callback, never held
    whole in memory. Only http and https are spoken, also on redirects. Certificates are checked
    as the system's libcurl checks them. Blocks the calling thread; any thread but the message
    thread.
*/
HttpGetResult httpGet (const juce::String& url, const HttpGetOptions& options);

} // namespace qv::platform
