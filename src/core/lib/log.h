// The node's console log: one line per event, "YYYY-MM-DD HH:MM:SS LEVEL text", written whole
// so that lines of different threads never interleave. Info lines go to standard output,
// warnings and errors to standard error. Secrets (tokens, passwords, codes, keys) are never
// part of a line: callers name what failed, never the value that carries a secret.
//
//     log_info() << "login: " << key;
#pragma once

#include <sstream>
#include <string_view>

namespace vy {

enum class LogLevel { Info, Warning, Error };

// One event's line, written when the statement that built it ends. Line breaks inside the
// text become blanks, so one event is always one line.
class LogLine {
public:
    explicit LogLine(LogLevel level) : level_(level) {}
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <class T>
    LogLine& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

private:
    LogLevel level_;
    std::ostringstream text_;
};

inline LogLine log_info() { return LogLine(LogLevel::Info); }
inline LogLine log_warning() { return LogLine(LogLevel::Warning); }
inline LogLine log_error() { return LogLine(LogLevel::Error); }

// Console lines whose text is the system's own (the database's failure lines, the space
// message, "close!!!!", ...), written as they stand on standard output.
void log_console(std::string_view text);

}  // namespace vy
