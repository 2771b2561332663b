/*
 * Runs a node executable as a child process, learns its ports from its output, and reads its
 * memory use and descriptor count from /proc. The constructor writes the settings, spawns the
 * child with both output streams on one pipe, and reads that pipe itself until the ports appear; a
 * thread then takes over the reading. From that point output_ is shared between the thread and
 * output(), so both take output_lock_. The destructor must stop the child before joining the
 * thread, because the thread ends only when its read fails or meets the end of the pipe.
 */
#include "e2e/node_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vy::test {

std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vynode-test.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy.
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

NodeProcess::NodeProcess(const std::string& binary, const std::string& settings_toml) : workdir_(make_temp_dir()) {
    std::filesystem::create_directories(workdir_ + "/html");
    std::string settings_path = workdir_ + "/site.toml";
    {
        std::ofstream out(settings_path);
        // The settings come first, so that top-level keys they begin with stay top-level.
        out << settings_toml;
        // This is a plain text search: "[server]" anywhere in the settings, even in a comment,
        // leaves out all of these defaults.
        if (settings_toml.find("[server]") == std::string::npos)
            out << "\n[server]\nbind = \"127.0.0.1\"\nweb_port = 0\nport = 0\nudp_port = 0\nworkers = 8\nio_threads = 2\n";
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> args = {binary, "--config", settings_path, "--workdir", workdir_};
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next; while it stayed open, reads would never see end of
    // file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    stdout_fd_ = pipe_fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + binary);

    // The node prints its ports once it listens. Making a fresh MariaDB schema under a
    // sanitizer on a busy machine can take a while; the wait ends as soon as it is done.
    std::regex ready("web port ([0-9]+), tcp port ([0-9]+), udp port ([0-9]+)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{stdout_fd_, POLLIN, 0};
        // Waiting in 200 ms slices lets the loop check the deadline even when the node prints
        // nothing.
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
        if (n <= 0) break;
        // The search covers all text so far, because one read may end in the middle of the line.
        output_.append(buf, size_t(n));
        std::smatch m;
        if (std::regex_search(output_, m, ready)) {
            web_port_ = uint16_t(std::stoi(m[1]));
            tcp_port_ = uint16_t(std::stoi(m[2]));
            udp_port_ = uint16_t(std::stoi(m[3]));
            drain_ = std::thread([this] {
                char chunk[4096];
                for (;;) {
                    ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
                    if (got <= 0) return;
                    std::lock_guard guard(output_lock_);
                    output_.append(chunk, size_t(got));
                }
            });
            return;
        }
    }
    throw std::runtime_error("node did not start: " + output_);
}

int64_t NodeProcess::resident_bytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    // For "VmRSS:   2048 kB", stoll skips the blanks and stops at the unit, giving 2048 * 1024 =
    // 2097152.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // given in kB
    return 0;
}

std::string NodeProcess::output() const {
    std::lock_guard guard(output_lock_);
    return output_;
}

size_t NodeProcess::open_files() const {
    std::filesystem::path folder = "/proc/" + std::to_string(pid_) + "/fd";
    return size_t(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

void NodeProcess::limit_open_files(uint64_t limit) {
    // Lowering the hard limit too keeps an unprivileged node from raising its soft limit again.
    rlimit files{rlim_t(limit), rlim_t(limit)};
    if (::prlimit(pid_, RLIMIT_NOFILE, &files, nullptr) != 0) throw std::runtime_error("prlimit failed");
}

NodeProcess::~NodeProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The descriptor is closed only after the join, since the thread reads from it until then.
    if (drain_.joinable()) drain_.join();
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(workdir_, ec);
}

}  // namespace vy::test
