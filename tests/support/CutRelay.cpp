/*
 * Relays bytes between each accepted client and the target port, with one accepting thread and one
 * pump thread per connection. A pump polls both sockets and searches the client's bytes for the
 * marker, then counts what follows it. The pumps share m_cutTaken, so one connection is cut and
 * the rest are passed on whole. The destructor sets m_stop, which the threads notice within one
 * poll interval.
 */
#include "tests/support/CutRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace testutil {

CutRelay::CutRelay(int targetPort, uint64_t cutAfter) : m_targetPort(targetPort), m_cutAfter(cutAfter)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The address has port 0, so the kernel picks a free port at bind and getsockname reads it
    // back for Port().
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 64) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("CutRelay: cannot listen");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

CutRelay::~CutRelay()
{
    m_stop = true;
    shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    close(m_listener);
    // With the acceptor joined, no pump can be added any more. Holding the lock during the joins
    // cannot deadlock, since Pump does not take it.
    std::lock_guard<std::mutex> guard(m_lock);
    for (std::thread& pump : m_pumps)
        pump.join();
}

void CutRelay::Accept()
{
    while (!m_stop) {
        pollfd wait{m_listener, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0)
            continue;
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_connections;
        std::lock_guard<std::mutex> guard(m_lock);
        m_pumps.emplace_back([this, client] { Pump(client); });
    }
}

void CutRelay::Pump(int client)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(m_targetPort));
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    const std::string marker = "name=\"_file\"";
    std::string tail;  // the last bytes seen, for a marker split over reads
    bool counting = false;
    uint64_t counted = 0;
    char buffer[65536];
    bool open = true;
    while (open && !m_stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2 && open; ++i) {
            // Hang-ups and errors go to read as well, which then reports the end of the
            // connection; skipping them would make poll return at once, again and again.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = i == 0 ? client : server;
            const int to = i == 0 ? server : client;
            ssize_t n = read(from, buffer, sizeof(buffer));
            // The end of either side ends both directions; a half-closed connection is not kept
            // up.
            if (n <= 0) {
                open = false;
                break;
            }
            size_t pass = static_cast<size_t>(n);
            if (i == 0 && !m_cutTaken) {
                if (!counting) {
                    const std::string seen = tail + std::string(buffer, pass);
                    const std::string::size_type at = seen.find(marker);
                    if (at != std::string::npos) {
                        counting = true;
                        // Counts only the bytes behind the marker: 50 bytes seen with the 12-byte
                        // marker at 10 give 28.
                        counted = seen.size() - at - marker.size();
                    } else {
                        // Keeps the last 12 bytes, enough for the at most 11 that a split marker
                        // can leave behind. The old tail is part of seen, so a marker spread over
                        // several tiny reads is found too.
                        tail = seen.substr(seen.size() > marker.size() ? seen.size() - marker.size() : 0);
                    }
                } else {
                    counted += pass;
                }
                // The exchange lets a single pump win when several reach the limit together.
                if (counting && counted >= m_cutAfter && !m_cutTaken.exchange(true)) {
                    // Trims this read to the limit: with a limit of 1000, a read of 500 that
                    // brings the count to 1300 is 300 over, so 200 bytes still pass.
                    const uint64_t over = counted - m_cutAfter;
                    pass = over < pass ? pass - static_cast<size_t>(over) : 0;
                    if (pass > 0 && write(to, buffer, pass) < 0) {
                        // The cut follows anyway.
                    }
                    // Set after the last permitted bytes were written but before the sockets
                    // close, so HasCut() can be true a moment before the client sees the end.
                    m_cut = true;
                    open = false;
                    break;
                }
            }
            size_t done = 0;
            // A write may take fewer bytes than asked, so it goes on from where the last one
            // stopped.
            while (done < pass) {
                const ssize_t w = write(to, buffer + done, pass - done);
                if (w <= 0) {
                    open = false;
                    break;
                }
                done += static_cast<size_t>(w);
            }
        }
    }
    close(client);
    close(server);
}

}  // namespace testutil
