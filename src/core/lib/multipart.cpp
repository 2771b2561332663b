/*
 * Splits a multipart body into a record of its fields in one forward pass, without copying the
 * body first. The boundary comes from the content type and the body must open with it; then each
 * turn of the loop finds a part's header, the delimiter after its value, and the field name. Text
 * values go straight into the record, file parts through the `store_file` callback. The first
 * refusal ends the reading and is returned in place of the record. The helpers pass views into the
 * caller's text, which must outlive the call.
 */
#include "core/lib/multipart.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vy {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kEmptyLine = "\r\n\r\n";
constexpr std::string_view kNoClosingBoundary = "multipart body has no closing boundary";

// Touches A to Z alone and ignores the locale, so UTF-8 bytes compare as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

size_t ifind(std::string_view text, std::string_view needle) {
    // Adding on the left avoids an unsigned underflow: with a needle longer than the text the loop
    // does not run at all.
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (iequals(text.substr(at, needle.size()), needle)) return at;
    }
    return std::string_view::npos;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The boundary parameter: a quoted value runs to its closing quote, a bare one to the next
// ";" (which a boundary cannot contain) or the end.
std::string_view boundary_of(std::string_view content_type) {
    constexpr std::string_view kParam = "boundary=";
    size_t at = ifind(content_type, kParam);
    if (at == std::string_view::npos) return {};
    std::string_view rest = content_type.substr(at + kParam.size());
    if (!rest.empty() && rest.front() == '"') {
        size_t close = rest.find('"', 1);
        // A quote left open gives an empty boundary, which multipart_read refuses just like a
        // missing one.
        return close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
    }
    return trim(rest.substr(0, rest.find(';')));
}

// Position of the next CR LF "--" boundary at or after `from`, the boundary in any case.
size_t find_delimiter(std::string_view body, std::string_view boundary, size_t from) {
    constexpr std::string_view kLead = "\r\n--";
    for (size_t at = body.find(kLead, from); at != std::string_view::npos; at = body.find(kLead, at + 1)) {
        // Near the end of the body substr gives fewer bytes than the boundary has, and iequals
        // then fails on the length. After a mismatch the search resumes one byte on, so CR LF "--"
        // inside a value is passed over.
        if (iequals(body.substr(at + kLead.size(), boundary.size()), boundary)) return at;
    }
    return std::string_view::npos;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// The parameters after the disposition type, names lower-cased; a quoted value runs to its
// closing quote (or the end of the line), a bare one to the next ";".
Params disposition_params(std::string_view value) {
    Params params;
    size_t pos = value.find(';');
    // `pos` stands on a ";" at the start of each turn. For `form-data; name="a;b"; filename=x` the
    // first turn reads name as a;b and moves to the ";" after the closing quote, the second reads
    // filename as x and ends with npos.
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        size_t name_end = value.find_first_of("=;", pos);
        // With neither "=" nor ";" left, the length becomes a huge number that substr cuts down to
        // the rest of the text.
        std::string_view name = trim(value.substr(pos, name_end - std::min(name_end, pos)));
        if (name_end == std::string_view::npos || value[name_end] == ';') {
            // A parameter without "=" is dropped; `pos` is now its ";" or npos, which ends the
            // loop.
            pos = name_end;
            continue;
        }
        size_t value_start = value.find_first_not_of(" \t", name_end + 1);
        std::string_view param_value;
        if (value_start != std::string_view::npos && value[value_start] == '"') {
            size_t close = value.find('"', value_start + 1);
            param_value = value.substr(value_start + 1, close - std::min(close, value_start + 1));
            // Searching from the closing quote keeps a ";" inside the quotes from splitting the
            // value.
            pos = close == std::string_view::npos ? close : value.find(';', close);
        } else {
            pos = value.find(';', name_end);
            param_value = trim(value.substr(name_end + 1, pos == std::string_view::npos ? pos : pos - name_end - 1));
        }
        std::string lowered(name);
        for (char& c : lowered) c = ascii_lower(c);
        params.emplace_back(std::move(lowered), std::string(param_value));
    }
    return params;
}

struct PartHeader {
    std::optional<std::string> name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

PartHeader read_part_header(std::string_view block) {
    PartHeader header;
    size_t pos = 0;
    while (pos <= block.size()) {
        size_t end = block.find(kCrlf, pos);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        // Moved on before the checks below, so that a skipped line cannot stall the loop. At the
        // last line this passes the block's size and ends it.
        pos = end + kCrlf.size();
        size_t colon = line.find(':');
        // This also skips the empty first line of the block, which starts at the CR LF right after
        // the boundary.
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (iequals(name, "content-type")) {
            header.content_type = std::string(value);
        } else if (iequals(name, "content-disposition")) {
            for (auto& [param, param_value] : disposition_params(value)) {
                if (param == "name") header.name = std::move(param_value);
                if (param == "filename") header.filename = std::move(param_value);
            }
        }
    }
    return header;
}

Parsed file_in_memory(const FilePart& part) {
    Value file = Value::of({{"filename", part.filename}, {"name", part.field}});
    // Set only when the part names a type, so that handlers can tell a missing type from an empty
    // one.
    if (part.content_type) file.set("content_type", *part.content_type);
    file.set("size", int64_t(part.bytes.size()));
    file.set("data", part.bytes);
    return Parsed{file, ""};
}

Parsed refuse(std::string_view reason) { return Parsed{Value(), std::string(reason)}; }

}  // namespace

Parsed multipart_read(std::string_view content_type, std::string_view body) {
    return multipart_read(content_type, body, file_in_memory);
}

Parsed multipart_read(std::string_view content_type, std::string_view body, const FilePartStore& store_file) {
    std::string_view boundary = boundary_of(content_type);
    if (boundary.empty()) return refuse("content type has no multipart boundary");
    if (boundary.size() > kMultipartMaxBoundaryBytes) return refuse("multipart boundary is too long");
    if (!istarts_with(body, "--") || !istarts_with(body.substr(2), boundary)) {
        return refuse("invalid format of POST data");
    }
    Value fields = Value::record();
    // Just past the opening "--" and boundary. At the start of each turn `pos` stands behind a
    // matched delimiter, so it never exceeds the body's size and substr cannot throw.
    size_t pos = 2 + boundary.size();
    // "--" right behind the boundary marks the closing delimiter; what follows it is ignored. A
    // body that opens with the closing delimiter gives an empty record.
    for (size_t parts = 0; !body.substr(pos).starts_with("--"); ++parts) {
        if (body.size() - pos <= 4) return refuse(kNoClosingBoundary);
        if (parts == kMultipartMaxParts) return refuse("multipart body has more than 10000 parts");
        // Limits the search for the header's end. The four extra bytes let a header of exactly
        // 16384 bytes pass, with its empty line filling the end of the window.
        std::string_view window = body.substr(pos, kMultipartMaxHeaderBytes + kEmptyLine.size());
        size_t header_len = window.find(kEmptyLine);
        if (header_len == std::string_view::npos) {
            // A window longer than the limit means the header overran it; a shorter one means the
            // body ended first.
            bool too_large = window.size() > kMultipartMaxHeaderBytes;
            return refuse(too_large ? "multipart part header is too large (>16K)"
                                    : "multipart part has no empty line after its header");
        }
        size_t header_end = pos + header_len;
        size_t value_start = header_end + kEmptyLine.size();
        // From inside the empty line, so that an empty value followed at once by the
        // delimiter is still found.
        size_t delimiter = find_delimiter(body, boundary, header_end + kCrlf.size());
        if (delimiter == std::string_view::npos) return refuse(kNoClosingBoundary);

        PartHeader header = read_part_header(body.substr(pos, header_len));
        if (!header.name || header.name->empty()) return refuse("multipart part has no field name");
        // For an empty value followed at once by the delimiter, `delimiter` is two bytes before
        // `value_start`; std::min makes the length 0 instead of a wrapped huge number.
        std::string_view bytes = body.substr(value_start, delimiter - std::min(delimiter, value_start));
        if (!header.filename) {
            fields.set(*header.name, Value(bytes));
        } else {
            std::optional<std::string_view> part_type;
            if (header.content_type) part_type = *header.content_type;
            // Field, filename and type are views into `header`, which lasts only for this turn, so
            // a store must copy what it keeps of them.
            Parsed file = store_file(FilePart{*header.name, *header.filename, part_type, bytes});
            if (!file.ok()) return file;
            fields.set(*header.name, std::move(file.value));
        }
        // CR LF, "--" and the boundary: a 10-byte boundary found at 100 puts `pos` at 114.
        pos = delimiter + kCrlf.size() + 2 + boundary.size();
    }
    return Parsed{fields, ""};
}

}  // namespace vy
