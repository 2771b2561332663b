// Runs the real vynode binary and reads what it prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/lib/json.h"

// posix_spawn takes its environment as an argument; passing this one hands the test's own
// variables to the child.
extern char** environ;

namespace vy {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when the binary cannot be started or is ended by a signal, a value that no normal
    // exit status can take.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as empty text, so a missing output file looks the same as no
// output.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives a test its own fresh pair of folders: work_, where the binary runs, and outputs_, where
// its streams are captured. Tests put settings files into work_ through write and start the binary
// through run or printed_config.
class MainCli : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the string must be writable and
        // afterwards holds the real folder name.
        std::string pattern = (fs::path(testing::TempDir()) / "vycli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        // A sibling folder, for example vycli-Ab12Cd.out next to vycli-Ab12Cd, keeps the captured
        // files out of the folder in which the binary looks for its settings.
        outputs_ = work_.string() + ".out";
        fs::create_directory(outputs_);
    }
    void TearDown() override {
        fs::remove_all(work_);
        fs::remove_all(outputs_);
    }

    std::string write(const std::string& name, const std::string& text) const {
        fs::path file = work_ / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

    // The binary with these arguments, in the empty working folder; output kept in files
    // beside it so that neither stream can block the other.
    Outcome run(std::vector<std::string> args) const {
        // The path goes in front because argv[0] is both the program to start and the first
        // argument it sees.
        args.insert(args.begin(), VYNODE_BINARY);
        std::vector<char*> argv;
        // These pointers refer to the strings inside args, so args must not be changed from here
        // until the spawn.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        fs::path out = outputs_ / "stdout", err = outputs_ / "stderr";

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // File actions run in the order they were added, so the outputs are opened before the
        // change of folder. O_TRUNC lets one test run the binary repeatedly without reading
        // leftovers of an earlier run.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Outcome result;
        // posix_spawn returns the error number itself instead of setting errno. On failure there
        // is no child to wait for, so the untouched Outcome goes back.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << spawned;
            return result;
        }
        int status = 0;
        // The output files are complete once the child has ended, so the wait has to come before
        // they are read.
        waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = read_text(out);
        result.err = read_text(err);
        return result;
    }

    // Uses EXPECT rather than ASSERT because the fatal macros cannot be used in a function that
    // returns a value; after a failure the caller's own comparisons still run.
    Value printed_config(const std::vector<std::string>& args) const {
        std::vector<std::string> all = args;
        all.push_back("--print-config");
        Outcome r = run(all);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        Parsed parsed = json_read(r.out);
        EXPECT_TRUE(parsed.ok()) << parsed.error << "\n" << r.out;
        return parsed.value;
    }

    fs::path work_;
    fs::path outputs_;
};

TEST_F(MainCli, PrintsDefaultsWithoutSiteFile) {
    Value config = printed_config({});
    EXPECT_EQ(config["database"]["type"], Value("mysql"));
    EXPECT_EQ(config["database"]["conn"]["port"], Value(3306));
    EXPECT_EQ(config["transit"]["enable"], Value(false));
    // The same port is expected as text under server but as a number under transit.
    EXPECT_EQ(config["server"]["port"], Value("10503"));
    EXPECT_EQ(config["transit"]["port"], Value(10503));
}

TEST_F(MainCli, PrintsShippedFrontNode) {
    Value config = printed_config({"--config", std::string(VYNODE_SOURCE_DIR) + "/etc/site.front.toml"});
    EXPECT_EQ(config["transit"]["enable"], Value(true));
    // Comparing the whole record also shows that the mysql defaults, such as port 3306, do not
    // remain beside the sqlite3 path.
    EXPECT_EQ(config["database"], Value::of({{"type", "sqlite3"}, {"conn", Value::of({{"path", "vydb.sqlite3"}})}}));
}

TEST_F(MainCli, ReadsSiteFileOfWorkdir) {
    write("vynode.toml", "[database]\ntype = \"sqlite3\"\n");
    EXPECT_EQ(printed_config({})["database"]["type"], Value("sqlite3"));
    // The folder name is relative to work_. It holds no vynode.toml, so the default type comes
    // back although the parent folder still has a file that says sqlite3.
    fs::create_directory(work_ / "other");
    EXPECT_EQ(printed_config({"--workdir", "other"})["database"]["type"], Value("mysql"));
}

TEST_F(MainCli, SecretsPrintMasked) {
    std::string site = write("site.toml", "[auth]\nkey = \"tok-sign-key\"\n[mail]\nhost = \"smtp\"\npassword = \"mail-pw\"\n");
    Outcome r = run({"--config", site, "--print-config"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The raw text is searched before it is parsed, so a secret printed under any key, or outside
    // the JSON, is noticed too.
    EXPECT_EQ(r.out.find("tok-sign-key"), std::string::npos);
    EXPECT_EQ(r.out.find("mail-pw"), std::string::npos);
    Value config = json_read(r.out).value;
    EXPECT_EQ(config["auth"]["key"], Value("***"));
    EXPECT_EQ(config["mail"], Value::of({{"host", "smtp"}, {"password", "***"}}));
}

TEST_F(MainCli, BrokenSettingsFileStops) {
    std::string broken = write("broken.toml", "[transit]\nenable = tru\n");
    struct Case {
        std::string file;
        // A piece of the message that must follow the common prefix: the bad value "tru" stands on
        // the second line of the file, and the other path does not exist.
        std::string reason;
    } cases[] = {{broken, "line 2"}, {(work_ / "missing.toml").string(), "No such file"}};
    for (const Case& c : cases) {
        // Loading has to fail alike whether the settings are to be printed or used.
        for (bool print : {true, false}) {
            std::vector<std::string> args = {"--config", c.file};
            if (print) args.push_back("--print-config");
            Outcome r = run(args);
            EXPECT_EQ(r.exit_code, 1) << c.file;
            EXPECT_TRUE(r.out.empty()) << r.out;
            // With a start position of 0, rfind can match at the very beginning alone, so this is
            // a test for the prefix.
            EXPECT_EQ(r.err.rfind("vynode: cannot load settings " + c.file + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        }
    }
}

TEST_F(MainCli, UnknownArgumentsGiveUsage) {
    // The first entry spells out its type because the bare brace lists after it take theirs from
    // it. "--config" and "--workdir" stand last in their lists, so they lack a value.
    for (std::vector<std::string> args : {std::vector<std::string>{"--verbose"}, {"--config"}, {"extra"},
                                          {"--print-config", "--workdir"}}) {
        Outcome r = run(args);
        // Exit status 2 separates a wrong command line from settings that cannot be loaded, which
        // give 1.
        EXPECT_EQ(r.exit_code, 2) << args.front();
        EXPECT_NE(r.err.find("usage: vynode"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
}  // namespace vy
