// Starts a real node binary on ephemeral loopback ports, in a temporary working folder with
// the given settings file, and stops it at the end of the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vy::test {

class NodeProcess {
public:
    // `settings_toml` is written as the site file; ephemeral ports and the loopback address
    // are added unless it has its own [server] table.
    NodeProcess(const std::string& binary, const std::string& settings_toml);
    ~NodeProcess();
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    uint16_t web_port() const { return web_port_; }
    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }
    const std::string& workdir() const { return workdir_; }
    pid_t pid() const { return pid_; }
    // The node's resident memory in bytes, read from /proc; 0 when it cannot be read.
    int64_t resident_bytes() const;
    std::string output() const;
    // The node's open file descriptors, counted in /proc.
    size_t open_files() const;
    // Lowers the node's limit of open files (RLIMIT_NOFILE) while it runs.
    void limit_open_files(uint64_t limit);

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    uint16_t web_port_ = 0;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
    std::string workdir_;
    mutable std::mutex output_lock_;
    std::string output_;
    std::thread drain_;  // keeps reading the node's output so it never blocks on a full pipe
};

// A new empty temporary folder.
std::string make_temp_dir();

}  // namespace vy::test
