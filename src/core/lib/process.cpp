/*
 * Starts a program from an argument list, optionally collects what it prints, and waits for it to
 * end. run_program lists the child's descriptor changes as spawn file actions, starts it, drains
 * the pipe and then reaps it. A failed start leaves started false and a reason in error; later
 * trouble shows only as exit_status -1 or as shorter output.
 */
#include "core/lib/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vy {

namespace {

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    // The actions must be destroyed exactly once, so their holder cannot be copied.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The node's sockets and files stay out of the program, so that a slow tool never holds a
// listening port of the node.
void close_inherited_files(SpawnActions& actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#else
    (void)actions;
#endif
}

std::string read_all(int fd) {
    std::string output;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return output;
        // Past the cap room is 0 and nothing more is kept, yet reading goes on: a program facing a
        // full pipe would block and never exit.
        size_t room = kProgramMaxOutputBytes - output.size();
        output.append(chunk, std::min(room, size_t(got)));
    }
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, bool capture_output) {
    ProgramRun run;
    if (argv.empty() || argv.front().empty()) {
        run.error = "no program named";
        return run;
    }
    int pipe_fds[2] = {-1, -1};
    if (capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        run.error = std::string("no pipe for the output: ") + std::strerror(errno);
        return run;
    }
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Actions run in the order they were added, so this copy must come before the closing of
    // everything above standard error. The copy does not carry O_CLOEXEC and stays open in the
    // program.
    if (capture_output) posix_spawn_file_actions_adddup2(actions.get(), pipe_fds[1], STDOUT_FILENO);
    close_inherited_files(actions);

    std::vector<char*> args;
    std::vector<std::string> copies = argv;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    // While this process held the write end, read_all would never see the end of the output.
    if (capture_output) ::close(pipe_fds[1]);
    if (rc != 0) {
        if (capture_output) ::close(pipe_fds[0]);
        run.error = std::string("cannot start ") + argv.front() + ": " + std::strerror(rc);
        return run;
    }
    run.started = true;
    if (capture_output) {
        run.output = read_all(pipe_fds[0]);
        ::close(pipe_fds[0]);
    }
    run.exit_status = wait_for_exit(pid);
    return run;
}

}  // namespace vy
