// vynode [--config FILE] [--workdir DIR] [--print-config]
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "core/app/node_run.h"
#include "core/lib/json.h"
#include "core/lib/settings.h"

namespace {

constexpr std::string_view kUsage =
    "usage: vynode [--config FILE] [--workdir DIR] [--print-config]\n"
    "  --config FILE   site settings file (TOML); default: vynode.toml in the working folder, if any\n"
    "  --workdir DIR   folder that relative paths in the settings resolve against; default: .\n"
    "  --print-config  print the settings in effect as JSON, secrets masked, and exit\n";

// `config` is optional so that load_settings can tell a file that was named from none given.
struct CommandLine {
    std::optional<std::string> config;
    std::string workdir;
    bool print_config = false;
    bool help = false;
};

// Gives nothing for an unknown argument. A repeated option keeps its last value.
std::optional<CommandLine> parse_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // An option that is last on the line fails this test and falls through to the final
        // branch, so a bare `--config` is refused as unknown.
        bool has_value = i + 1 < argc;
        if (arg == "--config" && has_value) {
            // Takes the next argument whatever it looks like: `--config --help` names a file
            // called "--help".
            line.config = argv[++i];
        } else if (arg == "--workdir" && has_value) {
            line.workdir = argv[++i];
        } else if (arg == "--print-config") {
            line.print_config = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else {
            return std::nullopt;
        }
    }
    return line;
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<CommandLine> line = parse_command_line(argc, argv);
    if (!line) {
        // Misuse goes to stderr with status 2; requested help goes to stdout with status 0.
        std::cerr << kUsage;
        return 2;
    }
    if (line->help) {
        std::cout << kUsage;
        return 0;
    }
    // Blocked before any thread starts, so every thread inherits the mask and only
    // wait_for_stop_signal receives them.
    sigset_t stop = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    vy::SettingsLoad load = vy::load_settings(line->config, line->workdir);
    if (!load.ok()) {
        // The prefix is left out when the load names no source, so the message does not begin with
        // a stray colon.
        std::string what = load.source.empty() ? std::string() : load.source + ": ";
        std::cerr << "vynode: cannot load settings " << what << load.error << std::endl;
        return 1;
    }
    // Comes after the load, so bad settings end with status 1 here too, and before run_node, so
    // printing starts no node.
    if (line->print_config) {
        std::cout << vy::json_write(vy::masked_for_print(load.settings->tree)) << "\n";
        return 0;
    }
    return vy::run_node(*load.settings, vy::shipped_modules());
}
