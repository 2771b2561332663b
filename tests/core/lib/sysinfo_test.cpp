/*
 * Checks the load figures, the command runner and the system mail call. The CPU and memory parsers
 * get fixed text, so their shares can be worked out by hand, while get_sysinfo and excute_cmd run
 * against the real machine. The mail test uses a recorded program in place of a real mailer and
 * inspects the arguments it was started with.
 */
#include "core/lib/sysinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/recording_node.h"
#include "support/value_printer.h"

namespace vy {
namespace {

TEST(SysInfo, CpuShareIsTheTicksNotIdleBetweenTwoReadings) {
    std::optional<CpuTimes> before = read_cpu_times("cpu  100 5 50 800 20 3 2 0 0 0\ncpu0 1 2 3 4 5 6 7 8\n");
    std::optional<CpuTimes> after = read_cpu_times("cpu  160 5 70 900 20 3 2 0 0 0\n");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*before, (CpuTimes{100, 5, 50, 800, 20, 3, 2, 0}));
    // User ticks grow by 60, system by 20 and idle by 100, so 80 of the 180 new ticks were busy.
    EXPECT_DOUBLE_EQ(cpu_usage(*before, *after), 80.0 / 180.0);
    EXPECT_DOUBLE_EQ(cpu_usage(*before, *before), 0) << "no tick passed";
    // A reading needs the summary line labelled cpu with enough columns; a single core's line such
    // as cpu0 does not count.
    for (const char* bad : {"", "intr 1 2 3", "cpu 1 2 3", "cpu0 1 2 3 4 5 6 7 8"})
        EXPECT_FALSE(read_cpu_times(bad)) << bad;
}

TEST(SysInfo, MemoryShareCountsBuffersAndCacheAsFree) {
    // Used memory is 1000 - 300 - 50 - 100 - 50 = 500 kB, hence 0.5. Going by MemAvailable would
    // give 0.4 instead.
    EXPECT_DOUBLE_EQ(memory_usage("MemTotal:       1000 kB\nMemFree:         300 kB\nMemAvailable: 600 kB\n"
                                  "Buffers:          50 kB\nCached:          100 kB\nSReclaimable:     50 kB\n")
                         .value(),
                     0.5);
    // No share exists without a total, with a zero total that would be divided by, or without the
    // free amount.
    EXPECT_FALSE(memory_usage("MemFree: 3 kB\n"));
    EXPECT_FALSE(memory_usage("MemTotal: 0 kB\nMemFree: 0 kB\n"));
    EXPECT_FALSE(memory_usage("MemTotal: 10 kB\n"));
}

TEST(SysInfo, ProbeByTheHostsSystem) {
    test::RecordingHost host;
    SysInfo linux_info = get_sysinfo(host);
    // Live readings vary, so only their bounds can be pinned.
    EXPECT_GE(linux_info.cpu, 0);
    EXPECT_LE(linux_info.cpu, 1);
    EXPECT_GT(linux_info.memory, 0);
    EXPECT_LT(linux_info.memory, 1);
    host.set_os("plan9");
    SysInfo other = get_sysinfo(host);
    // A system without a probe reports zeros and no error.
    EXPECT_EQ(other.cpu, 0);
    EXPECT_EQ(other.memory, 0);
}

TEST(SysInfo, CommandOutputWithArgumentsTakenLiterally) {
    // No shell expands the arguments, so $HOME and the backquotes arrive as typed. printf repeats
    // its format for each argument, which makes the borders between them visible.
    EXPECT_EQ(excute_cmd({"printf", "%s|", "a b", "$HOME;ls", "`id`"}), "a b|$HOME;ls|`id`|");
    EXPECT_EQ(excute_cmd({"no-such-program-vynode"}), "");
    EXPECT_EQ(excute_cmd({}), "");
    // The exit status 4 does not discard what was already printed.
    EXPECT_EQ(excute_cmd({"sh", "-c", "printf out; printf err >&2; exit 4"}), "out") << "standard output only";
}

TEST(SysInfo, SystemMailGoesThroughTheOutgoingAccount) {
    Settings settings;
    settings.tree = default_settings();
    settings.tree.set("mail", Value::of({{"host", "smtp.example.org"}, {"user", "u"}, {"password", "p"},
                                         {"sender", "node@example.org"}}));
    settings.workdir = test::make_temp_dir();
    test::RecordingMailer mailer(settings.workdir);
    mailer.install("cmail.exe");
    test::RecordingHost host;
    host.set_os("win");
    EXPECT_EQ(systemsendmail(host, settings, "ann@example.org", "load", "high"), Value(true));
    std::vector<std::string> argv = mailer.argv();
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(argv[3], "-to:ann@example.org");
    EXPECT_EQ(argv[4], "-from:node@example.org");
    // The account's user and password are joined in front of the host in a single argument.
    EXPECT_EQ(argv[5], "-host:u:p@smtp.example.org");
    EXPECT_EQ(argv[6], "-subject:load");
    EXPECT_EQ(argv[7], "-body:high");
    std::filesystem::remove_all(settings.workdir);
}

}  // namespace
}  // namespace vy
