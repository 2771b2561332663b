// Load on one HTTP endpoint: many concurrent clients on loopback, one request per
// connection (the node closes every connection after its reply). Prints requests per second
// and the 99th percentile of the request times.
//
//   bench_gateway_load PORT PATH BODY [CLIENTS] [SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Makes one blocking exchange on a fresh loopback socket and reads until the peer closes or an
// error ends the stream, so the time main takes around it covers connect, reply and close. True
// needs a full send and a 200 status.
bool one_request(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A short send counts as a failure because nothing resends the rest. MSG_NOSIGNAL turns a
    // write to a closed connection into an error return instead of a SIGPIPE that would end the
    // process.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    char buf[16384];
    size_t got = 0;
    bool status_ok = false;
    while (ok) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        // Only the first chunk is judged, and it must hold all 12 characters of the status prefix;
        // later chunks are just drained.
        if (got == 0) status_ok = n >= 12 && std::string(buf, 12) == "HTTP/1.1 200";
        got += size_t(n);
    }
    ::close(fd);
    return ok && status_ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT PATH BODY [CLIENTS] [SECONDS]\n", argv[0]);
        return 2;
    }
    uint16_t port = uint16_t(std::atoi(argv[1]));
    std::string path = argv[2], body = argv[3];
    int clients = argc > 4 ? std::atoi(argv[4]) : 64;
    double seconds = argc > 5 ? std::atof(argv[5]) : 5;
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<long> done{0}, failed{0};
    std::mutex lock;
    std::vector<double> millis;  // of the answered requests
    auto stop_at = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            // Kept per thread so that the lock is taken once, after the last request, and does not
            // slow the measured loop.
            std::vector<double> mine;
            // The deadline is checked only before a request, so one already begun runs to its end
            // and is counted. A failure also passes through the loop step, which restarts the
            // clock.
            for (auto start = std::chrono::steady_clock::now(); start < stop_at; start = std::chrono::steady_clock::now()) {
                if (!one_request(port, request)) {
                    ++failed;
                    continue;
                }
                ++done;
                mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::lock_guard guard(lock);
            millis.insert(millis.end(), mine.begin(), mine.end());
        });
    for (auto& t : threads) t.join();
    std::sort(millis.begin(), millis.end());
    // With 200 sorted times the index is 200 * 99 / 100 = 198, the second largest. The empty case
    // is split off because size() - 1 would wrap around.
    double p99 = millis.empty() ? 0 : millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    std::printf("requests_per_second %.0f\np99_ms %.2f\nfailed %ld\n", double(done) / seconds, p99, long(failed));
    return 0;
}
