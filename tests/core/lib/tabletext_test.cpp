/*
 * Pins the text form of values in both directions: tabletext_write must produce exact bytes, and
 * tabletext_read must give back the same value or an exact error with its position. The writer's
 * order and quoting are fixed, so equal values give equal text. The round-trip tests join both
 * halves by writing, reading and writing again. The reader takes data only, so calls, operators
 * and '<' forms end in a refusal.
 */
#include "core/lib/tabletext.h"

#include <gtest/gtest.h>

#include <limits>

namespace vy {
namespace {

using namespace std::string_literals;

TEST(TabletextWrite, PinnedRecordLayout) {
    // The sequence part comes first on the opening line, then the named fields, each on its own
    // line. sub is set before name but written after it, because the fields are sorted.
    Value v = Value::list({1, 2});
    v.set("sub", Value::of({{"x", 1}}));
    v.set("name", "a");
    EXPECT_EQ(tabletext_write(v), "{ 1, 2,\n  name = \"a\",\n  sub = {\n    x = 1\n  }\n}");
}

TEST(TabletextWrite, RecordShapes) {
    // Key 10 does not continue the sequence 1, 2, so it is written with its key in brackets.
    Value ten_beside_sequence = Value::list({"a", "b"});
    ten_beside_sequence.set(10, "j");
    Value gap;  // key 2 is missing, so 3 is not part of the sequence
    gap.set(3, "c");
    gap.set(1, "a");
    Value nested_in_sequence = Value::list({Value::of({{"k", true}}), Value::list({1})});

    // A text key is written bare when it has the shape of an identifier, even if it is a word such
    // as end or true. The empty key, a leading digit, a space or a hyphen forces the quoted form
    // in brackets.
    struct Case {
        Value value;
        std::string text;
    } cases[] = {
        {Value::record(), "{}"},
        {Value::list({1, 2, 3}), "{ 1, 2, 3 }"},
        {Value::of({{"x", 1}}), "{\n  x = 1\n}"},
        {ten_beside_sequence, "{ \"a\", \"b\",\n  [10] = \"j\"\n}"},
        {gap, "{ \"a\",\n  [3] = \"c\"\n}"},
        {Value::of({{"a b", 1}, {"a-b", 2}, {"1x", 3}, {"", 4}}),
         "{\n  [\"\"] = 4,\n  [\"1x\"] = 3,\n  [\"a b\"] = 1,\n  [\"a-b\"] = 2\n}"},
        {Value::of({{"end", 1}, {"true", 2}, {"ws_vyid", 3}, {"_", 4}}),
         "{\n  _ = 4,\n  end = 1,\n  true = 2,\n  ws_vyid = 3\n}"},
        {nested_in_sequence, "{ {\n    k = true\n  }, { 1 } }"},
        {Value::of({{"e", Value::record()}}), "{\n  e = {}\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(tabletext_write(c.value), c.text) << c.text;
}

TEST(TabletextWrite, KeyOrder) {
    // Numbers by value (whole and fractional mixed), then false, true, then texts by bytes.
    Value v;
    // The keys are set out of order on purpose, so the output can only come from sorting. B (0x42)
    // precedes b (0x62), and the non-ASCII key comes last and needs brackets. Key 3 is bracketed
    // too, since keys 1 and 2 are absent.
    v.set("b", 1);
    v.set("B", 2);
    v.set(true, 3);
    v.set(false, 4);
    v.set(2.5, 5);
    v.set(-1, 6);
    v.set(3, 7);
    v.set(-1.5, 8);
    v.set("\xc3\xa9", 9);
    EXPECT_EQ(tabletext_write(v),
              "{\n  [-1.5] = 8,\n  [-1] = 6,\n  [2.5] = 5,\n  [3] = 7,\n  [false] = 4,\n  [true] = 3,\n"
              "  B = 2,\n  b = 1,\n  [\"\xc3\xa9\"] = 9\n}");
}

TEST(TabletextWrite, Scalars) {
    // A float must stay recognisable as one: 3.0 keeps its fraction, while 1e+20 is already marked
    // by the exponent. Rounding to 14 significant digits turns 0.1 + 0.2, which is slightly above
    // 0.3, into 0.3. The infinities can be written but tabletext_read refuses them.
    struct Case {
        Value value;
        std::string text;
    } cases[] = {
        {Value(3), "3"},
        {Value(int64_t(-42)), "-42"},
        {Value(INT64_MIN), "-9223372036854775808"},
        {Value(3.0), "3.0"},
        {Value(-0.25), "-0.25"},
        {Value(1e20), "1e+20"},
        {Value(0.1 + 0.2), "0.3"},
        {Value(std::numeric_limits<double>::infinity()), "inf"},
        {Value(-std::numeric_limits<double>::infinity()), "-inf"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(), "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(tabletext_write(c.value), c.text) << c.text;
}

TEST(TabletextWrite, TextEscapes) {
    // Double quotes are the default; single quotes are used only when the text holds a double
    // quote and no single one. A control byte without a short escape is written in decimal, padded
    // to three digits when a digit follows: byte 27 before 1 becomes \0271, because \271 would
    // read as one escape above 255. Before x, \27 is enough. Bytes from 0x7f up pass through
    // unchanged. The split literals keep C++ from taking the next digit into the hex escape.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "\"it's \\\"x\\\"\""},
        {"it's", "\"it's\""},
        {"a\\b", "\"a\\\\b\""},
        {"\"\\\"", "'\"\\\\\"'"},
        {"\r\n", "\"\\r\\n\""},
        {"\a\b\t\n\v\f\r", "\"\\a\\b\\t\\n\\v\\f\\r\""},
        {"\0"s + "7", "\"\\0007\""},
        {"\x01" "5", "\"\\0015\""},
        {"\x1b" "1", "\"\\0271\""},
        {"\x1b" "x", "\"\\27x\""},
        {"\0"s, "\"\\0\""},
        {"\n5", "\"\\n5\""},
        {"\x1f\x1f", "\"\\31\\31\""},
        {"\x7f\xff \xe5\x90\x8d", "\"\x7f\xff \xe5\x90\x8d\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tabletext_write(Value(c.text)), c.written) << c.written;
        // Reading the text back proves that the escapes are unambiguous as well as matching the
        // pinned form.
        Parsed back = tabletext_read(c.written);
        ASSERT_TRUE(back.ok()) << back.error;
        EXPECT_EQ(back.value, Value(c.text)) << c.written;
    }
}

TEST(TabletextRead, Values) {
    // A decimal escape takes at most three digits, so \0659 is byte 65 followed by the character
    // 9. An integer one above INT64_MAX becomes a float, and the key 2.0 becomes the whole key 2.
    // Unkeyed items count their own positions: in { 'a', [5] = 'e', 'b' } the b lands at 2, and a
    // nil item still uses up its position. When a key occurs twice the later entry wins, and a
    // later nil removes it.
    struct Case {
        std::string text;
        Value value;
    } cases[] = {
        {"{}", Value::record()},
        {" { \"a\" , 'b' } ", Value::list({"a", "b"})},
        {"3", Value(3)},
        {"3.0", Value(3.0)},
        {"-0.5e1", Value(-5.0)},
        {"2E+2", Value(200.0)},
        {"9223372036854775807", Value(INT64_MAX)},
        {"-9223372036854775808", Value(INT64_MIN)},
        {"9223372036854775808", Value(9223372036854775808.0)},
        {"true", Value(true)},
        {"nil", Value()},
        {"'\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\''", Value("\a\b\f\n\r\t\v\\\"'")},
        {"\"\\65\\0659\\255\"", Value("AA9\xff")},
        {"\"tab\there\"", Value("tab\there")},
        {"{ true = 1, end = 2, [true] = 3 }", Value::of({{"true", 1}, {"end", 2}, {true, 3}})},
        {"{\n\tx = { 1, },\r\n}", Value::of({{"x", Value::list({1})}})},
        {"{ [2.0] = 'two', [2.5] = 'half' }", Value::of({{2, "two"}, {2.5, "half"}})},
        {"{ 'a', [5] = 'e', 'b' }", Value::of({{1, "a"}, {5, "e"}, {2, "b"}})},
        {"{ nil, 'b' }", Value::of({{2, "b"}})},
        {"{ a = 1, a = 2 }", Value::of({{"a", 2}})},
        {"{ a = 1, a = nil }", Value::record()},
        {"{ [1] = 'x', 'y' }", Value::list({"y"})},
        {"{ 'y', [1] = 'x' }", Value::list({"x"})},
    };
    for (const auto& c : cases) {
        Parsed p = tabletext_read(c.text);
        ASSERT_TRUE(p.ok()) << c.text << ": " << p.error;
        EXPECT_EQ(p.value, c.value) << c.text;
        // The kind is compared separately, so a whole number and a float of the same size cannot
        // pass for each other here.
        EXPECT_EQ(p.value.kind(), c.value.kind()) << c.text;
    }
}

TEST(TabletextRead, FloatsAndWholeNumbersStayApart) {
    // The written form 3.0 carries the float type through the text, whereas 3 comes back as an
    // integer.
    Parsed three = tabletext_read(tabletext_write(Value(3.0)));
    ASSERT_TRUE(three.ok());
    EXPECT_TRUE(three.value.is_float());
    EXPECT_EQ(three.value.as_float(), 3.0);
    Parsed whole = tabletext_read(tabletext_write(Value(3)));
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(whole.value.is_integer());
}

TEST(TabletextRead, Refusals) {
    // One brace more than the limit: positions count from 0, so the 65th opening brace stands at
    // position 64, where the error points.
    std::string deep = std::string(kTabletextMaxDepth + 1, '{') + std::string(kTabletextMaxDepth + 1, '}');
    // Unterminated text or an unterminated record is reported at its opening character, not at the
    // end of input where the lack is noticed. A bad escape is reported at its backslash, and other
    // syntax errors at the first character that does not fit.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"os.exit()", "tabletext: unknown word 'os' at position 0"},
        {"{ cmd = os.exit() }", "tabletext: unknown word 'os' at position 8"},
        {"<table 1>", "tabletext: '<' forms are not data at position 0"},
        {"{ <1>{} }", "tabletext: '<' forms are not data at position 2"},
        {"inf", "tabletext: unknown word 'inf' at position 0"},
        {"-inf", "tabletext: unexpected character 'i' at position 1"},
        {"nan", "tabletext: unknown word 'nan' at position 0"},
        {"1e999", "tabletext: number out of range at position 0"},
        {"\"\\256\"", "tabletext: escape above 255 at position 1"},
        {"\"\\q\"", "tabletext: unknown escape, backslash before character 'q' at position 1"},
        {"\"a\nb\"", "tabletext: line break in text at position 2"},
        {"'a\rb'", "tabletext: line break in text at position 2"},
        {"\"abc", "tabletext: unterminated text at position 0"},
        {"'abc\\", "tabletext: unterminated text at position 0"},
        {"{ 1, 2", "tabletext: unterminated record at position 0"},
        {"{ a = { 1 }", "tabletext: unterminated record at position 0"},
        {"{", "tabletext: unterminated record at position 0"},
        {"{ ['a'] 1 }", "tabletext: missing '=' before character '1' at position 8"},
        {"{ [1 = 2 }", "tabletext: missing ']' before character '=' at position 5"},
        {"{ a 1 }", "tabletext: unknown word 'a' at position 2"},
        {"{ 1 2 }", "tabletext: missing ',' or '}' before character '2' at position 4"},
        {"{ 1; 2 }", "tabletext: missing ',' or '}' before character ';' at position 3"},
        {"{ , }", "tabletext: unexpected character ',' at position 2"},
        {"{ [nil] = 1 }", "tabletext: nil cannot be a key at position 3"},
        {"{ [{}] = 1 }", "tabletext: a record cannot be a key at position 3"},
        {"{} x", "tabletext: trailing text after the value at position 3"},
        {"1 + 2", "tabletext: trailing text after the value at position 2"},
        {"", "tabletext: unexpected end of text at position 0"},
        {"1.", "tabletext: unexpected end of text at position 2"},
        {"\x01", "tabletext: unexpected byte 0x01 at position 0"},
        {deep, "tabletext: records nested deeper than 64 at position 64"},
    };
    for (const auto& c : cases) {
        Parsed p = tabletext_read(c.text);
        EXPECT_FALSE(p.ok()) << c.text;
        // A refusal hands out no partly read value.
        EXPECT_TRUE(p.value.is_absent()) << c.text;
        EXPECT_EQ(p.error, c.error) << c.text;
    }
}

TEST(TabletextRead, NestingUpToTheLimitIsAccepted) {
    // Exactly the limit must pass, which together with the refusal of one more level fixes the
    // boundary.
    std::string text = std::string(kTabletextMaxDepth, '{') + std::string(kTabletextMaxDepth, '}');
    Parsed p = tabletext_read(text);
    EXPECT_TRUE(p.ok()) << p.error;
}

TEST(TabletextRead, RefusesTextAboveTheSizeLimit) {
    // A digit followed by blanks is valid apart from its length, so nothing but the size limit can
    // refuse it.
    std::string big(kTabletextMaxBytes + 1, ' ');
    big[0] = '1';
    Parsed p = tabletext_read(big);
    EXPECT_FALSE(p.ok());
    EXPECT_NE(p.error.find("larger than"), std::string::npos) << p.error;
}

TEST(TabletextRoundTrip, NestedValues) {
    // The last number is 2^53 + 1, which a double cannot hold; a detour through floating point
    // would return it one lower.
    Value message = Value::of({{"functionname", "loginforregcid"},
                               {"username", "\xe5\xbc\xa0\xe4\xb8\x89"},
                               {"data", Value::of({{"op", "x"}, {"list", Value::list({1, 2.5, "a b", false})}})},
                               {"ws_vyid", int64_t(9007199254740993)}});
    // Mixes nested sequences, an empty one included, with numeric, boolean, fractional and quoted
    // text keys in one record.
    Value mixed = Value::list({Value::list({Value::list({})}), "two"});
    mixed.set(10, -3.0);
    mixed.set(true, "t");
    mixed.set(0.5, Value::of({{"q", "it's \"quoted\""}}));
    // The s suffix covers the joined literal and keeps the leading zero byte, which is followed by
    // a digit and so needs the padded escape.
    mixed.set("a b", "\0" "1\r\n\x1b"s);
    Value gap;
    // Without key 1 there is no sequence part, so both entries must keep their explicit keys.
    gap.set(2, "b");
    gap.set(4, "d");
    for (const Value& v : {message, mixed, gap, Value::record(), Value("\\\"'")}) {
        std::string text = tabletext_write(v);
        Parsed p = tabletext_read(text);
        ASSERT_TRUE(p.ok()) << text << "\n" << p.error;
        EXPECT_EQ(p.value, v) << text;
        // Writing the value that was read must reproduce the text byte for byte.
        EXPECT_EQ(tabletext_write(p.value), text);
    }
}

TEST(TabletextRoundTrip, FloatsKeepFourteenDigits) {
    // Fourteen digits do not restore the exact double for 1/3, so the test compares the rewritten
    // text and not the value.
    Parsed p = tabletext_read(tabletext_write(Value(1.0 / 3.0)));
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p.value.is_float());
    EXPECT_EQ(tabletext_write(p.value), "0.33333333333333");
}

}  // namespace
}  // namespace vy
