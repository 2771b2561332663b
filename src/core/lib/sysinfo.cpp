/*
 * Measures CPU and memory load by a route chosen from the host's system name. On Linux it parses
 * text read from /proc, on Windows it runs wmic and picks numbers out of the output. The /proc
 * counters are running totals, so the CPU share needs two readings with a pause between them. A
 * source that gives nothing readable leaves its figure at 0.
 */
#include "core/lib/sysinfo.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/lib/mail.h"
#include "core/lib/process.h"

namespace vy {

namespace {

constexpr auto kCpuSampleGap = std::chrono::milliseconds(100);

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number that follows the marker (after blanks), 0 when there is none.
double number_after(std::string_view text, std::string_view marker) {
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return 0;
    // The copy gives strtod a terminated string. strtod skips line breaks as well as blanks, so a
    // number on the line below a column heading is found too.
    std::string rest(text.substr(at + marker.size()));
    return std::strtod(rest.c_str(), nullptr);
}

SysInfo windows_sysinfo() {
    std::string load = excute_cmd({"wmic", "cpu", "get", "loadpercentage"});
    std::string working_set =
        excute_cmd({"wmic", "process", "where", "caption='vynode.exe'", "get", "workingsetsize", "/value"});
    return {number_after(load, "LoadPercentage"), number_after(working_set, "WorkingSetSize=")};
}

SysInfo linux_sysinfo() {
    std::optional<CpuTimes> before = read_cpu_times(read_file("/proc/stat"));
    // Blocks the calling thread; without the pause the two readings would hardly differ.
    std::this_thread::sleep_for(kCpuSampleGap);
    std::optional<CpuTimes> after = read_cpu_times(read_file("/proc/stat"));
    SysInfo info;
    if (before && after) info.cpu = cpu_usage(*before, *after);
    info.memory = memory_usage(read_file("/proc/meminfo")).value_or(0);
    return info;
}

uint64_t sum(const CpuTimes& times) {
    uint64_t total = 0;
    for (uint64_t t : times) total += t;
    return total;
}

// Index of the idle ticks in CpuTimes. Iowait, the next field, therefore counts as busy.
constexpr size_t kIdleField = 3;

}  // namespace

SysInfo get_sysinfo(HostApi& host) {
    std::string os = host.os();
    if (os == "linux") return linux_sysinfo();
    if (os == "win") return windows_sysinfo();
    return {};
}

std::optional<CpuTimes> read_cpu_times(std::string_view proc_stat) {
    std::istringstream in{std::string(proc_stat.substr(0, proc_stat.find('\n')))};
    std::string label;
    in >> label;
    // Per-core lines such as "cpu0" do not match, only the line of the whole machine does.
    if (label != "cpu") return std::nullopt;
    CpuTimes times{};
    for (uint64_t& t : times) {
        if (!(in >> t)) return std::nullopt;
    }
    return times;
}

double cpu_usage(const CpuTimes& before, const CpuTimes& after) {
    uint64_t total_before = sum(before), total_after = sum(after);
    // Must come before the unsigned subtraction, which would wrap. With totals 1000 and 1100 and
    // idle 800 and 860, 60 of 100 ticks were idle and the result is 0.4.
    if (total_after <= total_before) return 0;
    double total = double(total_after - total_before);
    double idle = after[kIdleField] >= before[kIdleField] ? double(after[kIdleField] - before[kIdleField]) : 0;
    return idle >= total ? 0 : (total - idle) / total;
}

std::optional<double> memory_usage(std::string_view proc_meminfo) {
    std::map<std::string, double> kib;
    std::istringstream in{std::string(proc_meminfo)};
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        kib[line.substr(0, colon)] = std::strtod(line.c_str() + colon + 1, nullptr);
    }
    double total = kib["MemTotal"];
    // Tested before kib["MemFree"] below, because operator[] would create the entry. Buffers,
    // Cached and SReclaimable may be missing and then count as 0.
    if (total <= 0 || !kib.count("MemFree")) return std::nullopt;
    double used = total - kib["MemFree"] - kib["Buffers"] - kib["Cached"] - kib["SReclaimable"];
    return used < 0 ? 0 : used / total;
}

std::string excute_cmd(const std::vector<std::string>& argv) { return run_program(argv, true).output; }

Value systemsendmail(HostApi& host, const Settings& settings, const std::string& recipient,
                     const std::string& subject, const std::string& body) {
    return sendmail(host, settings, mail_account(settings, "mail"), recipient, subject, body);
}

}  // namespace vy
