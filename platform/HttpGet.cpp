/*
 * Runs one blocking GET through libcurl's easy interface, with a Transfer record tying the handle
 * to the caller's options for the two callbacks. onBody passes body pieces to options.onData only
 * while the current response status is 200, and onProgress polls options.shouldStop. If either
 * refuses, libcurl aborts and complete stays false. libcurl is initialised once, when curlReady is
 * set during static initialisation; if that fails, every call returns the default result.
 */
#include "platform/HttpGet.h"

#include <curl/curl.h>

#include <memory>

namespace qv::platform
{
namespace
{
struct Transfer
{
    const HttpGetOptions& options;
    CURL* curl = nullptr;
    bool refused = false;

    long status() const
    {
        long code = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

size_t onBody (char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*> (user);
    const size_t bytes = size * count;

    // Redirects and error pages carry bodies too: only a 200's body is handed on.
    if (t.status() != 200 || ! t.options.onData)
        return bytes;

    if (! t.options.onData (data, bytes))
    {
        t.refused = true;
        // Taking fewer bytes than were offered makes libcurl stop the transfer with a write error.
        return 0;
    }

    return bytes;
}

int onProgress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*> (user);

    if (t.options.shouldStop && t.options.shouldStop())
    {
        t.refused = true;
        // A nonzero answer aborts the transfer.
        return 1;
    }

    return 0;
}

struct CurlDeleter
{
    void operator() (CURL* c) const noexcept { curl_easy_cleanup (c); }
};

struct HeaderListDeleter
{
    void operator() (curl_slist* l) const noexcept { curl_slist_free_all (l); }
};

const bool curlReady = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
} // namespace

HttpGetResult httpGet (const juce::String& url, const HttpGetOptions& options)
{
    HttpGetResult result;

    if (! curlReady)
        return result;

    std::unique_ptr<CURL, CurlDeleter> curl (curl_easy_init());

    if (curl == nullptr)
        return result;

    curl_slist* list = nullptr;

    // A line that fails to append is left out, and the list built so far is kept.
    for (const auto& line : options.headers)
        if (auto* appended = curl_slist_append (list, line.toRawUTF8()))
            list = appended;

    const std::unique_ptr<curl_slist, HeaderListDeleter> headers (list);

    Transfer transfer { options, curl.get() };
    // The connect time-out rounds up to whole seconds for the low-speed rule: 15000 ms gives 15 s,
    // 1500 ms gives 2 s, and 0 or less gives 1 s.
    const long timeoutSeconds = std::max (1L, (long) (options.connectTimeoutMs + 999) / 1000);
    CURL* c = curl.get();

    curl_easy_setopt (c, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (c, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt (c, CURLOPT_MAXREDIRS, (long) options.maxRedirects);
    // Time-outs are kept without signals, which matters when this runs on worker threads.
    curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (c, CURLOPT_CONNECTTIMEOUT_MS, (long) options.connectTimeoutMs);
    curl_easy_setopt (c, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt (c, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    curl_easy_setopt (c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt (c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt (c, CURLOPT_BUFFERSIZE, 256L * 1024L);

    const CURLcode code = curl_easy_perform (c);
    // The status is kept even when the transfer is incomplete, so a caller still sees a 404 or a
    // refused 200.
    result.status = (int) transfer.status();
    result.complete = code == CURLE_OK && ! transfer.refused;
    return result;
}

} // namespace qv::platform
