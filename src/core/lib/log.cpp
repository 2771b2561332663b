/*
 * Assembles each finished LogLine in its destructor and sends it to the stream its level picks.
 */
#include "core/lib/log.h"

#include <algorithm>
#include <iostream>

#include "core/lib/helpers.h"

namespace vy {

namespace {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARN";
        case LogLevel::Error: return "ERROR";
    }
    return "";
}

}  // namespace

LogLine::~LogLine() {
    std::string text = text_.str();
    // Each break character is replaced on its own, so a CR LF pair becomes two blanks.
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::string line = now_text();
    line += ' ';
    line += level_name(level_);
    line += ' ';
    line += text;
    line += '\n';
    std::ostream& out = level_ == LogLevel::Info ? std::cout : std::cerr;
    // One insertion of the whole string, since separate ones could mix with another thread's.
    out << line << std::flush;
}

void log_console(std::string_view text) { std::cout << text << std::flush; }

}  // namespace vy
