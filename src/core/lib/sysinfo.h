// System probes that nothing in the node calls: the machine's CPU and memory load, a system
// command's output, a mail through the node's outgoing account, and hex text of bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

struct SysInfo {
    double cpu = 0;     // Linux: busy share of the CPU time, 0 to 1; Windows: the load percentage
    double memory = 0;  // Linux: used share of the memory, 0 to 1; Windows: the node's working set in bytes
};

// The load of the machine on the host's system ("linux" or "win"); 0 and 0 on any other.
// On Linux the CPU share is measured over 0.1 s.
SysInfo get_sysinfo(HostApi& host);

// The ticks of the first "cpu" line of /proc/stat: user, nice, system, idle, iowait, irq,
// softirq and steal.
using CpuTimes = std::array<uint64_t, 8>;
std::optional<CpuTimes> read_cpu_times(std::string_view proc_stat);
// The share of the ticks between two readings that were not idle; 0 when no tick passed.
double cpu_usage(const CpuTimes& before, const CpuTimes& after);
// Used memory over total from /proc/meminfo, "used" as free(1) counts it: total less free,
// buffers and page cache.
std::optional<double> memory_usage(std::string_view proc_meminfo);

// The standard output of the program run with the argument list (no shell); the empty text
// when it cannot start.
std::string excute_cmd(const std::vector<std::string>& argv);

// sendmail with the outgoing mail account of the settings (section `mail`).
Value systemsendmail(HostApi& host, const Settings& settings, const std::string& recipient,
                     const std::string& subject, const std::string& body);

}  // namespace vy
