// The node with one extra dapp module, "echo", for the gateway tests; never shipped.
#include <csignal>
#include <iostream>

#include "core/app/node_run.h"

namespace {

// The switch has no default, so a compiler can warn when a new road is left out. The last return
// covers a value outside the enumerators.
vy::Value road_name(vy::Road road) {
    switch (road) {
        case vy::Road::Gateway: return "gateway";
        case vy::Road::Relay: return "relay";
        case vy::Road::NodeProtocol: return "node";
        case vy::Road::Internal: return "internal";
    }
    return {};
}

// `tokenuser` is a pointer that may be null; the text "none" then makes a call without a user
// visible in the reply.
vy::Value echo(vy::Call& call) {
    return vy::Value::of({{"data", call.data},
                          {"tokenuser", call.tokenuser ? *call.tokenuser : vy::Value("none")},
                          {"road", road_name(call.road)}});
}
// A default Value, as opposed to the record without fields that `empty` returns, so both kinds of
// bare result can be tried.
vy::Value nothing(vy::Call&) { return {}; }
vy::Value empty(vy::Call&) { return vy::Value::record(); }
vy::Value fail(vy::Call&) { throw std::runtime_error("echo failed on purpose"); }
}  // namespace

int main(int argc, char** argv) {
    // Five counts the program name and two flags with their values, which are taken by position.
    if (argc != 5) {
        std::cerr << "usage: vynode_echo --config FILE --workdir DIR\n";
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before run_node is entered: threads started later inherit the mask, so neither
    // signal ends the process by its default action.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    vy::SettingsLoad load = vy::load_settings(std::string(argv[2]), argv[4]);
    if (!load.ok()) {
        std::cerr << load.error << "\n";
        return 1;
    }
    vy::ModuleTable modules = vy::shipped_modules();
    // "open" runs the same function as "echo", so one reply format serves both names.
    modules["echo"] = {{"echo", echo}, {"open", echo}, {"nothing", nothing}, {"empty", empty}, {"fail", fail}};
    return vy::run_node(*load.settings, std::move(modules));
}
