/*
 * Sends a mail by running an outside program with arguments built from an option record. sendmail
 * packs an account and a message into that record and hands it to sendmail_with, which checks the
 * recipient, builds the argument list for the host's system, logs it and runs it. Every argument
 * is kept twice, once as the program gets it and once as the console may show it.
 */
#include "core/lib/mail.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/process.h"

namespace vy {

namespace {

// The options the Windows mailer takes first, in this order.
constexpr std::string_view kFixedOptions[] = {"to", "from", "host", "subject", "body"};

// Integers stay bare and whole floats keep their ".0": 25 gives "25", 25.0 gives "25.0". A value
// that is neither text nor number gives empty text, so an absent `to` ends as a refused recipient.
std::string option_text(const Value& value) {
    if (value.is_text()) return value.as_text();
    if (value.is_integer()) return std::to_string(value.as_integer());
    if (value.is_float()) return format_float(value.as_float());
    return "";
}

// Keys that are not text take the same path as values, so an integer key 1 becomes the option
// "-1:...".
std::string key_text(const Key& key) {
    if (key.is_text()) return key.as_text();
    return option_text(key.to_value());
}

bool is_fixed_option(const std::string& name) {
    return std::find(std::begin(kFixedOptions), std::end(kFixedOptions), name) != std::end(kFixedOptions);
}

std::string tool_path(const Settings& settings, std::string_view name) {
    return (std::filesystem::path(settings.workdir) / "tools" / name).string();
}

// A mailer's arguments, and each as the console line shows it.
struct MailerRun {
    // The two lists stay the same length and order because add_shown_as is what appends to them;
    // `argv` alone reaches the program, `shown` alone the log.
    std::vector<std::string> argv;
    std::vector<std::string> shown;

    void add(std::string arg) { add_shown_as(arg, arg); }
    void add_shown_as(std::string arg, std::string shown_as) {
        argv.push_back(std::move(arg));
        shown.push_back(std::move(shown_as));
    }
};

std::string size_text(const std::string& body) { return "(" + std::to_string(body.size()) + " bytes)"; }

// The user and password before the host's "@" stay off the console.
std::string host_without_account(const std::string& host) {
    // The last "@" is the divider, as a password may hold one itself: "u:p@ss@mx:25" gives
    // "mx:25", where the first "@" would leave "ss@mx:25".
    size_t at = host.rfind('@');
    return at == std::string::npos ? host : host.substr(at + 1);
}

// tools\cmail.exe -starttls -clutf8 -to:... -from:... -host:... -subject:... -body:... -name:value...
MailerRun windows_mailer(const Settings& settings, const Value& options) {
    MailerRun run;
    run.add(tool_path(settings, "cmail.exe"));
    run.add("-starttls");
    run.add("-clutf8");
    std::string host = option_text(options["host"]);
    std::string body = option_text(options["body"]);
    run.add("-to:" + option_text(options["to"]));
    run.add("-from:" + option_text(options["from"]));
    run.add_shown_as("-host:" + host, "-host:" + host_without_account(host));
    run.add("-subject:" + option_text(options["subject"]));
    run.add_shown_as("-body:" + body, "-body:" + size_text(body));
    for (const auto& [key, value] : options.as_record()) {
        std::string name = key_text(key);
        // The fixed options were added above, so passing them here would give the mailer each of
        // them twice.
        if (!is_fixed_option(name)) run.add("-" + name + ":" + option_text(value));
    }
    return run;
}

// tools/sendmail.sh RECIPIENT SUBJECT BODY
MailerRun mail_script(const Settings& settings, const Value& options) {
    MailerRun run;
    run.add(tool_path(settings, "sendmail.sh"));
    run.add(option_text(options["to"]));
    run.add(option_text(options["subject"]));
    std::string body = option_text(options["body"]);
    run.add_shown_as(body, size_text(body));
    return run;
}

// One line, each argument quoted with its line breaks escaped.
std::string console_line(const MailerRun& run) {
    std::string line = "sendmail:";
    // JSON quoting keeps the bounds of an argument with blanks visible and turns a line break into
    // \n.
    for (const std::string& shown : run.shown) line += " " + json_write(Value(shown));
    return line;
}

}  // namespace

MailAccount mail_account(const Settings& settings, std::string_view section) {
    return {settings.text(section, "host", ""), settings.text(section, "user", ""),
            settings.text(section, "password", ""), settings.text(section, "sender", "")};
}

bool is_mail_recipient(std::string_view address) {
    if (address.empty() || address.front() == '-') return false;
    if (std::count(address.begin(), address.end(), '@') != 1) return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Without the unsigned cast, a platform with signed char would see UTF-8 bytes as
        // negative, hence below the blank, and refuse them.
        return byte <= ' ' || byte == 0x7f;
    });
}

Value sendmail(HostApi& host, const Settings& settings, const MailAccount& account, const std::string& recipient,
               const std::string& subject, const std::string& body) {
    Value options = Value::of({{"host", account.user + ":" + account.password + "@" + account.host},
                               {"from", account.sender},
                               {"to", recipient},
                               {"subject", subject},
                               {"body", body}});
    return sendmail_with(host, settings, options);
}

Value sendmail_with(HostApi& host, const Settings& settings, const Value& options) {
    std::string recipient = option_text(options["to"]);
    // Checked here rather than in sendmail, so that callers bringing their own options pass it
    // too, and before an argument list exists.
    if (!is_mail_recipient(recipient)) {
        log_info() << "sendmail: refused the recipient " << json_write(Value(recipient));
        return {};
    }
    MailerRun mailer = host.os() == "win" ? windows_mailer(settings, options) : mail_script(settings, options);
    log_info() << console_line(mailer);
    ProgramRun run = run_program(mailer.argv);
    // Only a program that never started has its reason logged here; one that ran and failed shows
    // just in the absent result.
    if (!run.started) log_info() << "sendmail: " << run.error;
    return run.succeeded() ? Value(true) : Value();
}

}  // namespace vy
