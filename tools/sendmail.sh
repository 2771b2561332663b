#!/bin/sh
# The node's mailer outside Windows: sendmail.sh RECIPIENT SUBJECT BODY.
# Hands the mail to the system's `mail` command, so the machine's own mail set-up (its
# mail transfer agent and account) sends it; the node's mail account settings are not used.
set -eu
if [ "$#" -ne 3 ]; then
    echo "usage: sendmail.sh RECIPIENT SUBJECT BODY" >&2
    exit 2
fi
if ! command -v mail >/dev/null 2>&1; then
    echo "sendmail.sh: the system has no mail command" >&2
    exit 127
fi
printf '%s\n' "$3" | mail -s "$2" -- "$1"
