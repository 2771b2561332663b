// Running an outside program (the mailer, the archiver, system commands) with an argument
// list, never through a command shell, and waiting until it ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vy {

constexpr size_t kProgramMaxOutputBytes = 4 * 1024 * 1024;

struct ProgramRun {
    bool started = false;   // the program could be started
    int exit_status = -1;   // its exit status; -1 when it did not end by exiting
    std::string output;     // its standard output, when captured (at most kProgramMaxOutputBytes)
    std::string error;      // why it could not be started
    bool succeeded() const { return started && exit_status == 0; }
};

// Runs argv[0] with the whole list as its arguments; a program name without "/" is looked
// up on PATH. The program reads an empty input and inherits no open file of the node but
// the console. Its output goes to the node's console, or with `capture_output` is read back.
ProgramRun run_program(const std::vector<std::string>& argv, bool capture_output = false);

}  // namespace vy
