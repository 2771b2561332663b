// Idle websocket links: how many a host holds, its resident memory per link, and how fast it
// takes bind frames that arrive together. Runs against a host started in this process (with
// events that answer every frame), or against a running node given by port and pid.
//
//   bench_ws_links [--links N] [--burst B] [--sources S] [--senders T] [--port PORT --pid PID]
//
// One source address gives about 28,000 client ports, so the links are spread over the
// source addresses 127.0.0.1 .. 127.0.0.S (S from N when not given). A burst's frames go out
// from T threads (default 1); one thread's sends, each delivering into the host's socket and
// waking its reader, can be what the bind figure measures. Prints one figure a line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "host/host.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stays below the roughly 28,000 client ports of one source address, and is used only to work out
// S when --sources is not given.
constexpr size_t kLinksPerSource = 25000;
// Checked before each link is started, so a link already being opened may finish after it.
constexpr auto kOpenDeadline = std::chrono::seconds(180);
constexpr auto kBurstDeadline = std::chrono::seconds(60);
// Has to stay under 126 bytes, because bind_burst writes its length into the 7-bit length field;
// it is 40 bytes now.
const char kBindFrame[] = R"({"token":"Bearer bench","devid":"bench"})";

struct Options {
    size_t links = 100000;
    size_t burst = 10000;
    size_t sources = 0;
    size_t senders = 1;
    uint16_t port = 0;  // 0: a host in this process
    long pid = 0;
};

// Takes the arguments in pairs of flag and value. An unknown flag is skipped with its value, a
// last flag without a value is ignored, and text that is not a number reads as 0.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        long value = std::atol(argv[i + 1]);
        if (flag == "--links") o.links = size_t(value);
        else if (flag == "--burst") o.burst = size_t(value);
        else if (flag == "--sources") o.sources = size_t(value);
        else if (flag == "--senders") o.senders = std::max<size_t>(1, size_t(value));
        else if (flag == "--port") o.port = uint16_t(value);
        else if (flag == "--pid") o.pid = value;
    }
    // Rounds up, so 100,000 links take 4 sources and 100,001 take 5; the outer max keeps one
    // source even for zero links, since open_links divides by this number.
    if (o.sources == 0) o.sources = std::max<size_t>(1, (o.links + kLinksPerSource - 1) / kLinksPerSource);
    // Keeps the address within its last octet once open_link has added the source number to
    // 127.0.0.1.
    o.sources = std::min<size_t>(o.sources, 254);
    return o;
}

// Raises the open-file limit as far as allowed; the links that fit in it.
size_t fit_file_limit(size_t links, size_t fds_per_link) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The 1000 spare descriptors are for whatever the process opens besides the links.
    rlim_t want = rlim_t(links * fds_per_link + 1000);
    // Taking the larger value of each pair means that a limit already above the need is not
    // lowered. Raising the hard limit needs privilege; when that fails, the soft limit is raised
    // to the hard one instead.
    rlimit raised{std::max(want, limit.rlim_cur), std::max(want, limit.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return links;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // With a hard limit of 4096 and two descriptors a link, (4096 - 1000) / 2 gives 1548 links.
    size_t fit = limit.rlim_max > 1000 ? size_t(limit.rlim_max - 1000) / fds_per_link : 0;
    std::fprintf(stderr,
                 "open-file limit too low: hard limit %lu allows %zu links, not %zu; raise it (ulimit -Hn %lu as root) "
                 "for the full count\n",
                 (unsigned long)limit.rlim_max, fit, links, (unsigned long)want);
    return std::min(links, fit);
}

// A stream socket may hand over fewer bytes than asked, hence the loop. A closed connection, an
// error and the receive timeout all end it with false.
bool read_exact(int fd, char* out, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= size_t(got);
    }
    return true;
}

// Reads one unmasked server frame whose first bytes may already be in `pending`.
bool read_frame(int fd, std::string& pending) {
    // Grows `pending` to n bytes and reads only the missing ones. After a failure the tail of
    // `pending` is not real data, so the caller has to give up the link.
    auto need = [&](size_t n) {
        if (pending.size() >= n) return true;
        size_t have = pending.size();
        pending.resize(n);
        return read_exact(fd, pending.data() + have, n - have);
    };
    if (!need(2)) return false;
    // The low seven bits hold the length itself, or 126 when a 16-bit big-endian length follows:
    // the bytes 01 00 then mean 256.
    size_t length = uint8_t(pending[1]) & 0x7f, header = 2;
    if (length == 126) {
        if (!need(4)) return false;
        length = (size_t(uint8_t(pending[2])) << 8) | uint8_t(pending[3]);
        header = 4;
    }
    if (!need(header + length)) return false;
    pending.erase(0, header + length);
    return true;
}

// A websocket link from source address 127.0.0.`source`, up to its first frame; -1 on failure.
int open_link(uint16_t port, size_t source) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // Puts off the choice of the client port from bind to connect, when the destination is known
    // too, so that binding to an address alone does not reserve a port.
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    // Limits each blocking read of the handshake to 10 seconds, so a silent host cannot hold an
    // opening thread for good.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The sum is made in host byte order and then converted; source 1 gives 127.0.0.2.
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(source));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // The steps run in order and stop at the first failure. MSG_NOSIGNAL makes a send on a closed
    // connection return an error instead of raising SIGPIPE, which would end the process.
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
              ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
              ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) == ssize_t(upgrade.size());
    std::string reply;
    char buf[2048];
    size_t end = std::string::npos;
    while (ok && end == std::string::npos) {
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) ok = false;
        else reply.append(buf, size_t(got)), end = reply.find("\r\n\r\n");
    }
    if (ok) {
        ok = reply.rfind("HTTP/1.1 101", 0) == 0;
        // The host's first frame may arrive in the same read as the headers, so the bytes after
        // the blank line are passed on instead of being lost.
        std::string pending = reply.substr(end + 4);
        // Taking this frame here keeps bind_burst from counting it as the answer to a bind.
        ok = ok && read_frame(fd, pending);  // the linkopened frame
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The threads share only the counter `next`. Each index is handed out once, so each slot of `fds`
// has a single writer and needs no lock.
std::vector<int> open_links(const Options& o) {
    std::vector<int> fds(o.links, -1);
    std::atomic<size_t> next{0};
    auto deadline = Clock::now() + kOpenDeadline;
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the count is unknown; the max gives at least two
    // threads even then.
    for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < o.links && Clock::now() < deadline;) fds[i] = open_link(o.port, 1 + i % o.sources);
        });
    for (auto& t : threads) t.join();
    // Drops the links that failed and those not tried before the deadline, so the size of the
    // result is the number of links held.
    fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
    return fds;
}

// Sends a bind frame on each link at once and waits for one answer frame on each; the answers
// that came.
size_t bind_burst(const std::vector<int>& fds, size_t senders) {
    std::string frame;
    frame += char(0x81);
    // A client's frame must carry the mask bit, 0x80; the length shares its byte, so 40 bytes of
    // payload give 0xA8. The -1 leaves out the string's closing null.
    frame += char(0x80 | (sizeof kBindFrame - 1));
    frame.append(4, '\0');  // mask key
    frame.append(kBindFrame, sizeof kBindFrame - 1);
    int poller = ::epoll_create1(0);
    for (size_t i = 0; i < fds.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        // The event carries the index, not the descriptor, because `pending` and `answered` are
        // looked up by it.
        e.data.u64 = i;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &e);
    }
    // Deals the links out in strides: with 3 senders and 10 links, share 0 sends on 0, 3, 6 and 9.
    // The shares do not overlap.
    auto send_share = [&](size_t t) {
        for (size_t i = t; i < fds.size(); i += senders) ::send(fds[i], frame.data(), frame.size(), MSG_NOSIGNAL);
    };
    std::vector<std::thread> sending;
    for (size_t t = 1; t < senders; ++t) sending.emplace_back(send_share, t);
    // This thread sends its own share before it reads any answer; answers that come meanwhile wait
    // in their sockets.
    send_share(0);
    std::vector<std::string> pending(fds.size());
    std::vector<bool> answered(fds.size(), false);
    size_t answers = 0;
    auto deadline = Clock::now() + kBurstDeadline;
    std::vector<epoll_event> ready(1024);
    while (answers < fds.size() && Clock::now() < deadline) {
        // The one-second timeout lets the loop look at the deadline again even when no answer
        // comes.
        int n = ::epoll_wait(poller, ready.data(), int(ready.size()), 1000);
        for (int k = 0; k < n; ++k) {
            size_t i = ready[k].data.u64;
            char buf[4096];
            ssize_t got = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
            if (got <= 0 || answered[i]) continue;
            pending[i].append(buf, size_t(got));
            // An answer may come in pieces, so the header is worked out again from all bytes so
            // far. With fewer than two bytes the length counts as 0, and the size test below holds
            // the link back.
            size_t length = pending[i].size() >= 2 ? uint8_t(pending[i][1]) & 0x7f : 0;
            size_t header = length == 126 ? 4 : 2;
            // Until the four header bytes are there, length stays 126 and header 4, so at least
            // 130 bytes would be needed and the frame cannot pass as complete too early.
            if (length == 126 && pending[i].size() >= 4) length = (size_t(uint8_t(pending[i][2])) << 8) | uint8_t(pending[i][3]);
            if (pending[i].size() >= header + length && pending[i].size() >= 2) {
                // A link counts once, however many frames it gets; taking it out of the poller
                // stops further events for it.
                answered[i] = true;
                answers++;
                ::epoll_ctl(poller, EPOLL_CTL_DEL, fds[i], nullptr);
            }
        }
    }
    // The sending threads use `frame` and `fds` by reference, so they must end before this
    // function returns.
    for (auto& t : sending) t.join();
    ::close(poller);
    return answers;
}

// Answers every websocket frame on its link, as a bind would.
class AnsweringEvents : public vy::HostEvents {
public:
    // Not owned; main sets it before the host starts, since the websocket handler uses it without
    // a check.
    vy::Host* host = nullptr;
    vy::Value on_receive_data(int64_t, int64_t, int64_t, int64_t, std::string_view) override { return 1; }
    int64_t on_receive_data_udp(int64_t, int64_t, int64_t, int64_t, std::string_view, const std::string&, int64_t) override {
        return 1;
    }
    int64_t on_client_connected(int64_t) override { return 1; }
    int64_t on_client_close(int64_t) override { return 1; }
    int64_t on_file_msg(int64_t, const std::string&) override { return 1; }
    int64_t on_timer_second(int64_t) override { return 0; }
    int64_t on_receive_data_websocket(int64_t link, std::string_view) override {
        host->send_ws(R"({"cmd":"vynode","op":"bound"})", vy::Value(link));
        return 0;
    }
    int64_t on_close_websocket(int64_t) override { return 0; }
};

}  // namespace

// Opens the links, measures memory while they are idle, binds them batch by batch and measures
// again. Both memory figures are set against one reading taken before the first link. Returns 2
// for wrong usage and 1 when the file limit leaves no room for links.
int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    bool in_process = o.port == 0;
    if (!in_process && o.pid == 0) {
        std::fprintf(stderr, "usage: %s [--links N] [--burst B] [--sources S] [--senders T] [--port PORT --pid PID]\n",
                     argv[0]);
        return 2;
    }
    // With the host in this process, both ends of a link are descriptors of this process, so a
    // link costs two.
    o.links = fit_file_limit(o.links, in_process ? 2 : 1);
    if (o.links == 0) return 1;

    // Declared before the host, and so destroyed after it.
    AnsweringEvents events;
    std::unique_ptr<vy::Host> host;
    if (in_process) {
        vy::HostOptions options;
        options.bind = "127.0.0.1";
        options.web_port = options.tcp_port = options.udp_port = 0;
        options.io_threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
        options.workers = 16;
        options.connections_per_address = int64_t(o.links);  // a few source addresses stand for many clients
        host = std::make_unique<vy::Host>(options);
        events.host = host.get();
        host->start(events, {});
        // From here on the port is no longer 0, which is why `in_process` was worked out earlier.
        o.port = host->web_port();
    }
    // Read after the host has started, so its own start-up memory is not charged to the links.
    long before_kb = bench::resident_kb(o.pid);

    auto opened_at = Clock::now();
    std::vector<int> fds = open_links(o);
    double open_seconds = std::chrono::duration<double>(Clock::now() - opened_at).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let the last frames settle
    long idle_kb = bench::resident_kb(o.pid);
    std::printf("links_held %zu\n", fds.size());
    std::printf("links_opened_per_second %.0f\n", double(fds.size()) / open_seconds);
    if (!fds.empty()) std::printf("idle_bytes_per_link %.0f\n", double(idle_kb - before_kb) * 1024 / double(fds.size()));

    size_t burst = std::min(o.burst, fds.size());
    double first_rate = 0;
    size_t bound = 0;
    auto binds_at = Clock::now();
    for (size_t start = 0; start < fds.size(); start += burst) {
        // The last batch may be short: 25,000 links in bursts of 10,000 give batches of 10,000,
        // 10,000 and 5,000.
        std::vector<int> batch(fds.begin() + long(start), fds.begin() + long(std::min(fds.size(), start + burst)));
        auto t0 = Clock::now();
        size_t answered = bind_burst(batch, o.senders);
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // The burst figure comes from the first batch alone; the overall figure below divides by
        // the time of the whole loop, including the copying of batches.
        if (start == 0) first_rate = double(answered) / seconds;
        bound += answered;
    }
    double bind_seconds = std::chrono::duration<double>(Clock::now() - binds_at).count();
    long bound_kb = bench::resident_kb(o.pid);
    std::printf("binds_per_second_burst_%zu %.0f\n", burst, first_rate);
    std::printf("binds_per_second_all %.0f\n", double(bound) / bind_seconds);
    std::printf("binds_answered %zu\n", bound);
    // Measured from the same starting point as the idle figure, so it is the whole cost of a bound
    // link, not what the bind added.
    if (!fds.empty()) std::printf("bound_bytes_per_link %.0f\n", double(bound_kb - before_kb) * 1024 / double(fds.size()));
    std::printf("resident_mib %.1f\n", double(bound_kb) / 1024);

    for (int fd : fds) ::close(fd);
    if (host) host->stop();
    return 0;
}
