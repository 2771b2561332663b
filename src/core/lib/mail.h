// Outbound mail: the node speaks no mail protocol; it runs an outside mailer tool once per
// mail, found under `tools` in the working folder. On Windows that is "tools\cmail.exe",
// given the whole mail and its account as options; elsewhere "tools/sendmail.sh RECIPIENT
// SUBJECT BODY", which brings its own mail account, so the account settings stay unused.
#pragma once

#include <string>
#include <string_view>

#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// An SMTP account: the server (host or host:port), its user name and password, and the
// sender address of the mails.
struct MailAccount {
    std::string host;
    std::string user;
    std::string password;
    std::string sender;
};

// The account held by a settings section with the keys host, user, password and sender
// (`mail` for every mail the node sends, `testmail` for the mail test); missing keys empty.
MailAccount mail_account(const Settings& settings, std::string_view section);

// One address the tool may take as its recipient: exactly one "@", no blank or control
// byte, and no leading "-" that a tool would read as an option.
bool is_mail_recipient(std::string_view address);

// sendmail_with {host = user:password@host, from = sender, to, subject, body}.
Value sendmail(HostApi& host, const Settings& settings, const MailAccount& account, const std::string& recipient,
               const std::string& subject, const std::string& body);

// Runs the mailer of the host's system with the options `to`, `from`, `host`, `subject`,
// `body` and, on Windows, one "-name:value" argument for every further key. True when the
// tool ran and ended with status 0; absent when the recipient is refused, or the tool is
// missing, cannot start or fails. Prints one line naming the tool and its arguments, with
// the account's user and password left out and the body given by its size only (code mails
// carry their code).
Value sendmail_with(HostApi& host, const Settings& settings, const Value& options);

}  // namespace vy
