/*
 * Feeds hand-written request bodies to multipart_read and compares the outcome with a whole
 * expected record or an exact error text. Most bodies are built from text_part, which never writes
 * the closing boundary, so that a test can add it, vary it or leave it out. The accepting tests
 * cover file parts, spellings of the boundary and repeated names, while the refusals cover
 * malformed input and the size limits.
 */
#include "core/lib/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace vy {
namespace {

constexpr const char* kType = "multipart/form-data; boundary=XyZ";

// The line break after the value belongs to the next boundary, not to the value: text_part("a",
// "1") followed by "--XyZ--" must read as a = "1". Name and value are inserted without escaping.
std::string text_part(const std::string& name, const std::string& value) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

TEST(MultipartRead, TextFieldsAndFile) {
    // Holds a zero byte and ends in "\r\n--Xy", one letter short of a real delimiter, so a reader
    // that stops at either would cut the file.
    constexpr char kPng[] = "\x89PNG\r\n\0\r\n--Xy";
    // The array size minus its terminator gives all 13 bytes; building the string from the pointer
    // alone would stop at the zero byte after 6.
    std::string bytes(kPng, sizeof kPng - 1);
    // The file part writes its header names in other letter cases and has a semicolon inside the
    // quoted filename, which must not be taken for the start of another parameter.
    std::string body = text_part("title", "Hello\r\nworld") + text_part("empty", "") +
                       "--XyZ\r\ncontent-disposition: form-data; name=\"photo\"; filename=\"a; b.png\"\r\n"
                       "CONTENT-TYPE: image/png\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
    Parsed parsed = multipart_read(kType, body);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    Value file = Value::of({{"filename", "a; b.png"},
                            {"name", "photo"},
                            {"content_type", "image/png"},
                            {"size", int64_t(bytes.size())},
                            {"data", bytes}});
    EXPECT_EQ(parsed.value, Value::of({{"title", "Hello\r\nworld"}, {"empty", ""}, {"photo", file}}));
}

TEST(MultipartRead, BoundaryForms) {
    // The cases vary the letter case of the type and the parameter name, quotes, a parameter after
    // the boundary, a missing final line break and an unquoted field name. The boundary value
    // itself matches regardless of case too: "xyz" in the type accepts "--XyZ" and "--XYZ--" in
    // the body.
    struct Case {
        std::string content_type, body;
    } cases[] = {
        {"multipart/form-data; BOUNDARY=XyZ", text_part("a", "1") + "--XyZ--\r\n"},
        {"Multipart/Form-Data; Boundary=\"XyZ\"", text_part("a", "1") + "--XyZ--"},
        {"multipart/form-data; boundary=XyZ; charset=utf-8", text_part("a", "1") + "--XyZ--\r\n"},
        {"multipart/form-data; boundary=xyz", text_part("a", "1") + "--XYZ--\r\n"},
        {kType, "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--\r\n"},
    };
    for (const auto& c : cases) {
        Parsed parsed = multipart_read(c.content_type, c.body);
        ASSERT_TRUE(parsed.ok()) << c.content_type << ": " << parsed.error;
        EXPECT_EQ(parsed.value, Value::of({{"a", "1"}})) << c.content_type;
    }
}

TEST(MultipartRead, PartsOfTheSameNameAndEmptyBodies) {
    // A repeated name keeps its last value: a is sent as 1 and then as 3, and 3 remains.
    Parsed parsed = multipart_read(kType, text_part("a", "1") + text_part("b", "2") + text_part("a", "3") + "--XyZ--");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.value, Value::of({{"a", "3"}, {"b", "2"}}));

    // A closing boundary with no part before it is a valid, empty form and not an error.
    Parsed no_parts = multipart_read(kType, "--XyZ--\r\n");
    ASSERT_TRUE(no_parts.ok()) << no_parts.error;
    EXPECT_EQ(no_parts.value, Value::record());

    Parsed empty_file = multipart_read(
        kType, "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\n\r\n--XyZ--\r\n");
    ASSERT_TRUE(empty_file.ok()) << empty_file.error;
    // The filename parameter makes this a file record even though it is empty. The part sent no
    // Content-Type, so content_type is missing from the record instead of being blank.
    EXPECT_EQ(empty_file.value["f"], Value::of({{"filename", ""}, {"name", "f"}, {"size", 0}, {"data", ""}}));
}

TEST(MultipartRead, Refusals) {
    // The padding alone is as long as the header limit, so together with the other header text it
    // must exceed it.
    std::string big_header = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Pad: " +
                             std::string(kMultipartMaxHeaderBytes, 'p') + "\r\n\r\n1\r\n--XyZ--\r\n";
    std::string many_parts;
    // The <= adds one part more than the limit; the closing boundary then leaves the count as the
    // only fault.
    for (size_t i = 0; i <= kMultipartMaxParts; ++i) many_parts += text_part("a", "");
    many_parts += "--XyZ--";
    struct Case {
        // An error names the first fault met, so each body is otherwise chosen to reach the check
        // it is meant for. With an empty boundary, for instance, "----" would be a complete body,
        // so the refusal must come from the content type.
        std::string content_type, body, error;
    } cases[] = {
        {"multipart/form-data", text_part("a", "1") + "--XyZ--", "content type has no multipart boundary"},
        {"multipart/form-data; boundary=", "----", "content type has no multipart boundary"},
        {"multipart/form-data; boundary=\"XyZ", "--XyZ--", "content type has no multipart boundary"},
        {"multipart/form-data; boundary=" + std::string(kMultipartMaxBoundaryBytes + 1, 'b'), "--",
         "multipart boundary is too long"},
        {kType, "\r\n" + text_part("a", "1") + "--XyZ--", "invalid format of POST data"},
        {kType, "--Xy", "invalid format of POST data"},
        {kType, text_part("a", "1"), "multipart body has no closing boundary"},
        {kType, text_part("a", "1") + "--XyZ", "multipart body has no closing boundary"},
        {kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1",
         "multipart body has no closing boundary"},
        {kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n1\r\n--XyZ--",
         "multipart part has no empty line after its header"},
        {kType, big_header, "multipart part header is too large (>16K)"},
        {kType, "--XyZ\r\n\r\nvalue\r\n--XyZ--", "multipart part has no field name"},
        {kType, "--XyZ\r\nContent-Disposition: form-data; filename=\"x.txt\"\r\n\r\nv\r\n--XyZ--",
         "multipart part has no field name"},
        {kType, many_parts, "multipart body has more than 10000 parts"},
    };
    for (const auto& c : cases) {
        Parsed parsed = multipart_read(c.content_type, c.body);
        // The body is cut to 80 characters in the failure message because the one with too many
        // parts is huge.
        EXPECT_EQ(parsed.error, c.error) << c.body.substr(0, 80);
        // A refused body yields no value at all, so fields read before the fault cannot be taken
        // for a complete form.
        EXPECT_TRUE(parsed.value.is_absent());
    }
}

TEST(MultipartRead, AcceptsTheMostParts) {
    std::string body;
    // Every part gets its own name, since repeated names would merge and the record's size would
    // no longer count the parts. This is the accepted side of the limit whose other side is tested
    // in Refusals.
    for (size_t i = 0; i < kMultipartMaxParts; ++i) body += text_part(std::to_string(i), "v");
    Parsed parsed = multipart_read(kType, body + "--XyZ--");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.value.size(), kMultipartMaxParts);
}

}  // namespace
}  // namespace vy
