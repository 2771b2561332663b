#include "core/lib/mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/recording_node.h"
#include "support/value_printer.h"

namespace vy {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The password contains both a colon and an @, the same signs that join user, password and server,
// so splitting the joined text at the wrong sign would show up in the checks.
const MailAccount kAccount{"smtp.example.org:465", "bob", "pa55:w@rd", "noreply@example.org"};

class MailTest : public testing::Test {
protected:
    void SetUp() override {
        settings_.tree = default_settings();
        settings_.workdir = test::make_temp_dir();
        // The mailer takes the work folder's path, so the folder has to be made first.
        mailer_ = std::make_unique<test::RecordingMailer>(settings_.workdir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw on a failed delete, so cleaning up cannot turn a
        // passed test into a failed one.
        fs::remove_all(settings_.workdir, ec);
    }

    Value send(const std::string& recipient, const std::string& subject, const std::string& body) {
        return sendmail(host_, settings_, kAccount, recipient, subject, body);
    }
    std::string tool(const std::string& name) const { return settings_.workdir + "/tools/" + name; }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Settings settings_;
    test::RecordingHost host_;
    std::unique_ptr<test::RecordingMailer> mailer_;
};

TEST_F(MailTest, OutsideWindowsTheScriptGetsRecipientSubjectAndBodyOnly) {
    mailer_->install("sendmail.sh");
    EXPECT_EQ(send("ann@example.org", "Your code", "code: 123456"), Value(true));
    // The whole argument list is compared, which also proves that no account data is passed to the
    // script.
    EXPECT_EQ(mailer_->argv(), (Args{tool("sendmail.sh"), "ann@example.org", "Your code", "code: 123456"}));
}

TEST_F(MailTest, OnWindowsTheMailerGetsEachOptionWithItsValueAsOneArgument) {
    host_.set_os("win");
    mailer_->install("cmail.exe");
    // Quotes, line ends, & and % style shell characters would change if the arguments went through
    // a shell; the body has to arrive byte for byte as one argument.
    std::string body = "<p class=\"x\">Hello,\r\n\"world\" & 'all'</p>\n";
    EXPECT_EQ(send("ann@example.org", "Hi \"there\"", body), Value(true));
    EXPECT_EQ(mailer_->argv(), (Args{tool("cmail.exe"), "-starttls", "-clutf8", "-to:ann@example.org",
                                     "-from:noreply@example.org", "-host:bob:pa55:w@rd@smtp.example.org:465",
                                     "-subject:Hi \"there\"", "-body:" + body}));
}

// The option attach has no special meaning to the caller: on Windows it becomes
// "-attach:report.pdf" after the known ones, elsewhere just recipient, subject and body are passed
// on.
TEST_F(MailTest, FurtherOptionsAddOneArgumentEachOnWindowsOnly) {
    Value options = Value::of({{"to", "ann@example.org"},
                               {"from", "me@example.org"},
                               {"host", "u:p@mail.example.org"},
                               {"subject", "s"},
                               {"body", "b"},
                               {"attach", "report.pdf"}});
    host_.set_os("win");
    mailer_->install("cmail.exe");
    EXPECT_EQ(sendmail_with(host_, settings_, options), Value(true));
    EXPECT_EQ(mailer_->argv(), (Args{tool("cmail.exe"), "-starttls", "-clutf8", "-to:ann@example.org",
                                     "-from:me@example.org", "-host:u:p@mail.example.org", "-subject:s", "-body:b",
                                     "-attach:report.pdf"}));
    host_.set_os("linux");
    mailer_->install("sendmail.sh");
    EXPECT_EQ(sendmail_with(host_, settings_, options), Value(true));
    EXPECT_EQ(mailer_->argv(), (Args{tool("sendmail.sh"), "ann@example.org", "s", "b"}));
}

// A missing tool and one that exits with status 3 both give an absent value and not false, so
// callers must test for true.
TEST_F(MailTest, OutcomeIsTrueOnlyWhenTheToolEndsWithStatusZero) {
    EXPECT_EQ(send("ann@example.org", "s", "b"), Value()) << "no tool";
    mailer_->install("sendmail.sh", 3);
    EXPECT_EQ(send("ann@example.org", "s", "b"), Value()) << "failing tool";
    EXPECT_TRUE(mailer_->ran());
    mailer_->install("sendmail.sh", 0);
    EXPECT_EQ(send("ann@example.org", "s", "b"), Value(true));
}

TEST_F(MailTest, RecipientsThatAreNotOneAddressNeverReachTheTool) {
    // The refused values cover no @, two of them, a leading dash that a tool could read as an
    // option, and blanks, line ends or control characters inside the address.
    const char* refused[] = {"", "ann.example.org", "ann@x@example.org", "-oProxy=x@example.org", "ann @example.org",
                             "ann@example.org\nbcc@evil.org", "ann\t@example.org", "ann\x7f@example.org",
                             "a@b.org,c@d.org d"};
    mailer_->install("sendmail.sh");
    for (const char* recipient : refused) {
        EXPECT_FALSE(is_mail_recipient(recipient)) << recipient;
        EXPECT_EQ(send(recipient, "s", "b"), Value()) << recipient;
        // The tool is installed, so a false result here comes from the check on the recipient and
        // not from a missing program.
        EXPECT_FALSE(mailer_->ran()) << recipient;
    }
    for (const char* accepted : {"ann@example.org", "a.b+c@xn--d-1fa.example", "ann-lee@example.org"})
        EXPECT_TRUE(is_mail_recipient(accepted)) << accepted;
}

TEST_F(MailTest, ConsoleLineNamesTheToolWithoutAccountOrBody) {
    host_.set_os("win");
    mailer_->install("cmail.exe");
    testing::internal::CaptureStdout();
    send("ann@example.org", "Your code", "code 918273\nline two");
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("cmail.exe"), std::string::npos) << console;
    // The server is printed in the same option form but without user and password, so the line
    // differs from the argument really passed.
    EXPECT_NE(console.find("\"-host:smtp.example.org:465\""), std::string::npos) << console;
    EXPECT_NE(console.find("-to:ann@example.org"), std::string::npos) << console;
    EXPECT_EQ(console.find("pa55"), std::string::npos) << console;
    EXPECT_EQ(console.find("bob"), std::string::npos) << console;
    EXPECT_EQ(console.find("918273"), std::string::npos) << console;
    // The body contains a line end of its own; a count of one shows that it did not reach the
    // console.
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;

    host_.set_os("linux");
    mailer_->install("sendmail.sh");
    testing::internal::CaptureStdout();
    send("ann@example.org", "Your code", "code 918273");
    console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("sendmail.sh"), std::string::npos) << console;
    EXPECT_EQ(console.find("918273"), std::string::npos) << console;
}

// The shipped script, with a recording `mail` command first on PATH.
TEST_F(MailTest, ShippedScriptHandsTheMailToTheMailCommand) {
    fs::create_directories(settings_.workdir + "/tools");
    fs::copy_file(std::string(VYNODE_SOURCE_DIR) + "/tools/sendmail.sh", tool("sendmail.sh"));
    std::string bin = settings_.workdir + "/bin";
    fs::create_directories(bin);
    // The fake command ends each argument with a zero byte, so blanks or line ends within an
    // argument cannot blur where it stops, and it saves its standard input as the mail body. The
    // unnamed stream closes the file before the script is run.
    std::ofstream(bin + "/mail") << "#!/bin/sh\n"
                                    "dir=\"$(dirname \"$0\")\"\n"
                                    ": > \"$dir/mail.args\"\n"
                                    "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$dir/mail.args\"; done\n"
                                    "cat > \"$dir/mail.stdin\"\n";
    fs::permissions(bin + "/mail", fs::perms::owner_all);
    // The old PATH is kept behind the new folder because the scripts still need programs such as
    // dirname and cat, and it is put back before the checks.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    // The subject starts with a dash on purpose: it must stay the value of -s and not be taken as
    // a further option.
    Value outcome = send("ann@example.org", "-s subject", "body line 1\nline 2");
    ::setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(outcome, Value(true));
    std::string args = read_file(bin + "/mail.args");
    std::string expected;
    // The "--" ends the options, so what follows is read as an address. The zero byte is added as
    // a char, since a literal would stop before it.
    for (const char* arg : {"-s", "-s subject", "--", "ann@example.org"}) expected += std::string(arg) + '\0';
    EXPECT_EQ(args, expected);
    // The body was sent without a final line end, and the script adds one.
    EXPECT_EQ(read_file(bin + "/mail.stdin"), "body line 1\nline 2\n");
}

}  // namespace
}  // namespace vy
