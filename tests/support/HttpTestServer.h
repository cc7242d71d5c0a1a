#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests: each connection gets one
// answer from a route function, sent whole, slowly or not at all, then the connection closes.

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::test
{
class HttpTestServer
{
public:
    struct Response
    {
        Response (int statusCode = 200, std::string bodyBytes = {}, std::string redirectTo = {})
            : status (statusCode), body (std::move (bodyBytes)), location (std::move (redirectTo)) {}

        int status = 200;
        std::string body;
        std::string location;     // sent as "Location" when not empty
        const std::string* largeBody = nullptr; // when set, sent instead of body, without a copy; must outlive the server
        int trickleBytes = 0;     // > 0: the body goes out this many bytes at a time...
        int trickleDelayMs = 0;   // ...with this pause between pieces
        bool stall = false;       // headers (with the body's length) go out, then nothing more
    };

    using Route = std::function<Response (const std::string& path)>;

    explicit HttpTestServer (Route routeToUse) : route (std::move (routeToUse))
    {
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t size = sizeof (address);

        // Any failing step, including the socket call itself, throws before a thread starts, so a
        // destructor is never run without a joinable acceptor.
        if (listener < 0
            || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listener, 16) != 0
            || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &size) != 0)
            throw std::runtime_error ("the test server could not listen on 127.0.0.1");

        boundPort = ntohs (address.sin_port);
        acceptor = std::thread ([this] { acceptLoop(); });
    }

    // The order matters: joining the acceptor first means no connection thread can be added after
    // the swap below. The connection threads then leave their 20 ms waits once they see stopping.
    ~HttpTestServer()
    {
        stopping = true;
        acceptor.join();
        ::close (listener);

        std::vector<std::thread> handlers;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            handlers.swap (connections);
        }
        for (auto& t : handlers)
            t.join();
    }

    int port() const noexcept { return boundPort; }

    /** "http://127.0.0.1:<port>" followed by the path. */
    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (boundPort) + path;
    }

    /** How many requests have arrived so far. */
    int requestCount() const noexcept { return requests.load(); }

    /** A port on 127.0.0.1 that nothing listens on. */
    static int closedPort()
    {
        // Binding to port 0 makes the kernel pick a free port, which getsockname reads back.
        // Closing the socket leaves no listener on that port.
        const int s = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);
        ::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::getsockname (s, reinterpret_cast<sockaddr*> (&address), &size);
        ::close (s);
        return ntohs (address.sin_port);
    }

private:
    void acceptLoop()
    {
        while (! stopping)
        {
            pollfd p { listener, POLLIN, 0 };

            // A timeout or a poll error just loops, so stopping is checked at least every 20 ms.
            if (::poll (&p, 1, 20) <= 0)
                continue;

            const int client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

            if (client < 0)
                continue;

            const std::lock_guard<std::mutex> guard (mutex);
            // The thread closes its own socket after serve. It is joined only by the destructor,
            // so threads accumulate for the server's lifetime.
            connections.emplace_back ([this, client] { serve (client); ::close (client); });
        }
    }

    // Returns false when stopping is set or when send fails or returns 0. MSG_NOSIGNAL turns a
    // write to a closed peer into an error instead of a SIGPIPE.
    bool sendAll (int socket, const char* data, size_t size)
    {
        while (size > 0)
        {
            if (stopping)
                return false;

            pollfd p { socket, POLLOUT, 0 };

            if (::poll (&p, 1, 20) <= 0)
                continue;

            const auto sent = ::send (socket, data, size, MSG_NOSIGNAL);

            if (sent <= 0)
                return false;

            data += sent;
            size -= (size_t) sent;
        }

        return true;
    }

    void serve (int socket)
    {
        std::string request;
        char buffer[4096];

        // Only the head, up to the blank line, is awaited; any request body is never read. A peer
        // that closes first is not counted and gets no answer.
        while (request.find ("\r\n\r\n") == std::string::npos && ! stopping)
        {
            pollfd p { socket, POLLIN, 0 };

            if (::poll (&p, 1, 20) <= 0)
                continue;

            const auto got = ::recv (socket, buffer, sizeof (buffer), 0);

            if (got <= 0)
                return;

            request.append (buffer, (size_t) got);
        }

        ++requests;
        const auto firstSpace = request.find (' ');
        const auto secondSpace = request.find (' ', firstSpace + 1);
        // For example, in "GET /a/b HTTP/1.1" the spaces are at 3 and 8, so the path is substr (4,
        // 4), which is "/a/b".
        const auto path = request.substr (firstSpace + 1, secondSpace - firstSpace - 1);
        const auto response = route (path);
        const std::string& body = response.largeBody != nullptr ? *response.largeBody : response.body;

        // The reason phrase is always "Status". Content-Length is the full body size even when
        // stalling, so the client waits for bytes that never arrive.
        std::string head = "HTTP/1.1 " + std::to_string (response.status) + " Status\r\n"
                           "Content-Length: " + std::to_string (body.size()) + "\r\n"
                           "Connection: close\r\n";
        if (! response.location.empty())
            head += "Location: " + response.location + "\r\n";
        head += "\r\n";

        if (! sendAll (socket, head.data(), head.size()))
            return;

        if (response.stall)
        {
            // Holds the connection open until the client goes or the server ends.
            while (! stopping)
            {
                pollfd p { socket, POLLIN, 0 };

                // The stall ends when the peer closes (recv returns 0 or less) or when the server
                // is stopping.
                if (::poll (&p, 1, 20) > 0 && ::recv (socket, buffer, sizeof (buffer), 0) <= 0)
                    return;
            }
            return;
        }

        // With no trickle, the body goes out as a single piece. For example, a 10-byte body with
        // trickleBytes 4 goes out as 4, 4 and 2 bytes, with the delay after each piece, the last
        // one included.
        const size_t piece = response.trickleBytes > 0 ? (size_t) response.trickleBytes : body.size();

        for (size_t at = 0; at < body.size(); at += piece)
        {
            if (! sendAll (socket, body.data() + at, std::min (piece, body.size() - at)))
                return;

            if (response.trickleDelayMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (response.trickleDelayMs));
        }
    }

    Route route;
    int listener = -1;
    int boundPort = 0;
    // Read by the acceptor and by every connection thread; set only by the destructor.
    std::atomic<bool> stopping { false };
    std::atomic<int> requests { 0 };
    std::thread acceptor;
    // Guards connections, which the acceptor appends to and the destructor empties.
    std::mutex mutex;
    std::vector<std::thread> connections;
};
} // namespace qv::test
