/*
 * Pins the JSON text that json_write produces, what json_read accepts and refuses, and the Value
 * rules both rest on. Records serve as arrays and objects alike, so several tests settle when keys
 * make a sequence and what an absent value does. JsonSlots is built once from an object and then
 * filled repeatedly; its output is compared with json_write on the same object filled by hand.
 */
#include "core/lib/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vy {
namespace {

// The exact bytes matter here: two blanks of indent, none after the colon, members in the order
// they were set, and slashes left unescaped. A whole float keeps its ".0", and an empty record is
// written as [] because nothing marks it as an object.
TEST(JsonWrite, PinnedBytes) {
    Value v = Value::of({{"cmd", "fun"},
                         {"op", "x"},
                         {"list", Value::list({1, 2.0, "a/b"})},
                         {"sub", Value::of({{"k", true}})},
                         {"empty", Value::record()}});
    EXPECT_EQ(json_write(v),
              "{\n  \"cmd\":\"fun\",\n  \"op\":\"x\",\n  \"list\":[\n    1,\n    2.0,\n    \"a/b\"\n  ],\n"
              "  \"sub\":{\n    \"k\":true\n  },\n  \"empty\":[]\n}");
}

// Infinity has no JSON form and becomes null. The double sum 0.1 + 0.2 is slightly above 0.3 but
// is written as 0.3, so written floats are rounded and need not read back bit for bit.
TEST(JsonWrite, Scalars) {
    struct Case {
        Value value;
        std::string text;
    } cases[] = {
        {Value(), "null"},
        {Value(false), "false"},
        {Value(int64_t(-42)), "-42"},
        {Value(INT64_MAX), "9223372036854775807"},
        {Value(3.0), "3.0"},
        {Value(-0.5), "-0.5"},
        {Value(1e20), "1e+20"},
        {Value(0.1 + 0.2), "0.3"},
        {Value(std::numeric_limits<double>::infinity()), "null"},
        {Value("a/b"), "\"a/b\""},
        {Value("q\"b\\s"), "\"q\\\"b\\\\s\""},
        {Value("t\tn\nr\r"), "\"t\\tn\\nr\\r\""},
        {Value(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\""},
        {Value("名字"), "\"名字\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_write(c.value), c.text) << c.text;
}

TEST(JsonWrite, RecordShapes) {
    // Keys exactly 1..n are an array, whatever order they were set in.
    Value seq;
    seq.set(2, "b");
    seq.set(1, "a");
    EXPECT_EQ(json_write(seq), "[\n  \"a\",\n  \"b\"\n]");

    // A gap or an extra key makes it an object; integer keys become decimal text.
    Value gap;
    gap.set(1, "a");
    gap.set(3, "c");
    EXPECT_EQ(json_write(gap), "{\n  \"1\":\"a\",\n  \"3\":\"c\"\n}");

    Value mixed = Value::list({"a"});
    mixed.set("name", "n");
    // Keys that are not text are turned into text, so true and 2.5 become "true" and "2.5".
    mixed.set(true, 1);
    mixed.set(2.5, 2);
    EXPECT_EQ(json_write(mixed), "{\n  \"1\":\"a\",\n  \"name\":\"n\",\n  \"true\":1,\n  \"2.5\":2\n}");
}

// Written from slots, an object's text is json_write's for every mix of present and absent
// values, wherever the slots stand.
TEST(JsonSlots, WriteAsJsonWriteDoes) {
    // The layout puts slots side by side (a and b), after a fixed member (c), and at the very end,
    // where a missing value could leave a wrong comma.
    const Value object = Value::of({{"cmd", "x"},
                                    {"a", 0},
                                    {"b", 0},
                                    {"mid", Value::of({{"k", Value::list({1, "q\"uote"})}})},
                                    {"c", 0},
                                    {"end", 0}});
    const Value nested = Value::of({{"deep", Value::of({{"x", 1.5}})}, {"list", Value::list({"名字", true})}});
    // The integer -9007199254740993 has no exact double, so a detour through floating point would
    // change its digits.
    const Value values[] = {Value(), Value(0), Value(int64_t(-9007199254740993)), Value(2.0), Value(false),
                            Value("a/\"b\"\n"), Value::record(), nested};
    // Values passed to write follow this list of names and not the object's order, which is why
    // end comes first here and in the call below.
    JsonSlots slots(object, {"end", "a", "c", "b"});
    for (const Value& a : values)
        for (const Value& b : {Value(), Value(1), nested})
            for (const Value& c : values)
                for (const Value& end : {Value(), Value(7), Value("名字")}) {
                    Value filled = object;
                    // Setting an absent value removes the member, so the expected text lacks it
                    // and the slot has to vanish too, comma included.
                    filled.set("a", a);
                    filled.set("b", b);
                    filled.set("c", c);
                    filled.set("end", end);
                    EXPECT_EQ(slots.write({end, a, c, b}), json_write(filled));
                }
}

// A slot must name an existing member other than the first, once, in an object; a list or an
// absent value is refused.
TEST(JsonSlots, Refusals) {
    const Value object = Value::of({{"cmd", "x"}, {"a", 0}});
    EXPECT_THROW(JsonSlots(object, {"cmd"}), std::invalid_argument);   // the first member
    EXPECT_THROW(JsonSlots(object, {"b"}), std::invalid_argument);     // no member
    EXPECT_THROW(JsonSlots(object, {"a", "a"}), std::invalid_argument);
    EXPECT_THROW(JsonSlots(Value::list({1, 2}), {}), std::invalid_argument);
    EXPECT_THROW(JsonSlots(Value(), {}), std::invalid_argument);
    JsonSlots slots(object, {"a"});
    // The number of values must equal the number of slots. With no slots, an empty list is right
    // and gives the object's plain text.
    EXPECT_THROW(slots.write({}), std::invalid_argument);
    EXPECT_EQ(JsonSlots(object, {}).write({}), json_write(object));
}

TEST(JsonRead, Values) {
    Parsed p = json_read(R"({"a":1,"b":1.0,"c":"x\/y\u00e9","d":[1,null,3],"e":null,"f":{},"g":[],"h":1e3})");
    ASSERT_TRUE(p.ok()) << p.error;
    const Value& v = p.value;
    EXPECT_EQ(v["a"], Value(1));
    EXPECT_TRUE(v["b"].is_float());
    EXPECT_EQ(v["c"], Value("x/y\xc3\xa9"));
    EXPECT_EQ(v["d"][1], Value(1));
    EXPECT_TRUE(v["d"][2].is_absent());  // null leaves a gap
    EXPECT_EQ(v["d"][3], Value(3));
    // A null member leaves no key behind, so it cannot be told from a member that was not sent.
    EXPECT_FALSE(v.has("e"));
    EXPECT_TRUE(v["f"].is_record());
    EXPECT_TRUE(v["g"].is_record());
    // An exponent makes a float even for a whole value, as 1e3 shows.
    EXPECT_TRUE(v["h"].is_float());
    EXPECT_EQ(v["h"].as_float(), 1000.0);
}

TEST(JsonRead, Numbers) {
    // Both ends of the 64-bit range must stay exact integers; parsing through a double would round
    // the upper one.
    EXPECT_EQ(json_read("9223372036854775807").value, Value(INT64_MAX));
    EXPECT_EQ(json_read("-9223372036854775808").value, Value(INT64_MIN));
    // Beyond 64 signed bits a whole number becomes a float.
    EXPECT_TRUE(json_read("9223372036854775808").value.is_float());
    EXPECT_TRUE(json_read("123456789012345678901234567890").value.is_float());
}

// The text key "1" and the integer key 1 are different, so an object with number-like names does
// not turn into a sequence when read.
TEST(JsonRead, ObjectKeysStayText) {
    Value v = json_read(R"({"1":"a","2":"b"})").value;
    EXPECT_EQ(v["1"], Value("a"));
    EXPECT_TRUE(v[1].is_absent());
}

// An absent value alone does not signal an error; ok() has to be asked to tell null from a failed
// parse.
TEST(JsonRead, TopLevelNullIsAbsent) {
    Parsed p = json_read("null");
    EXPECT_TRUE(p.ok());
    EXPECT_TRUE(p.value.is_absent());
}

TEST(JsonRead, Refusals) {
    // The brackets are balanced, so the one level beyond the limit is the sole reason for refusal.
    std::string deep(kJsonMaxDepth + 1, '[');
    deep += std::string(kJsonMaxDepth + 1, ']');
    for (std::string bad : {std::string(""), std::string("{"), std::string("{\"a\":}"), std::string("[1,]"),
                            std::string("{} x"), std::string("nul"), std::string("\"\x01\""), std::string("NaN"),
                            deep}) {
        Parsed p = json_read(bad);
        EXPECT_FALSE(p.ok()) << bad;
        EXPECT_FALSE(p.error.empty());
    }
}

TEST(JsonRoundTrip, WriteThenRead) {
    Value v = Value::of({{"n", 5},
                         {"f", 2.5},
                         {"t", "line\nbreak \"q\""},
                         {"l", Value::list({Value::of({{"x", 1}}), "y", false})}});
    Parsed p = json_read(json_write(v));
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.value, v);
}

// seq_len counts the run of keys from 1 and ignores others, while is_sequence also demands that no
// other key exists. Hence "k" leaves the length at 2 but ends the sequence until it is removed.
TEST(ValueRecord, SequenceAndRemoval) {
    Value v;
    EXPECT_TRUE(v.is_absent());
    v.push("a");
    v.push("b");
    v.set("k", 1);
    EXPECT_EQ(v.seq_len(), 2u);
    EXPECT_FALSE(v.is_sequence());
    v.set("k", Value());  // setting absent removes
    EXPECT_TRUE(v.is_sequence());
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.get("missing", 7), Value(7));
    // A whole float key is the integer key.
    v.set(3.0, "c");
    EXPECT_EQ(v[3], Value("c"));
    EXPECT_EQ(v.seq_len(), 3u);
}

TEST(ValueRecord, CopiesAreIndependent) {
    Value a = Value::of({{"x", 1}});
    Value b = a;
    b.set("x", 2);
    EXPECT_EQ(a["x"], Value(1));
    EXPECT_EQ(b["x"], Value(2));
    // Large records switch to an index; lookups and removals stay right.
    Value big;
    for (int i = 1; i <= 100; ++i) big.set("k" + std::to_string(i), i);
    // Removing from the middle checks that entries after the gap, such as k51, are still found
    // under their own key.
    big.remove("k50");
    EXPECT_TRUE(big["k50"].is_absent());
    EXPECT_EQ(big["k51"], Value(51));
    EXPECT_EQ(big.size(), 99u);
}

// Integer and float differ even at the same amount, while the order in which members were set does
// not count.
TEST(ValueCompare, KindsNeverMix) {
    EXPECT_NE(Value(5), Value("5"));
    EXPECT_NE(Value(5), Value(5.0));
    EXPECT_EQ(Value::of({{"a", 1}, {"b", 2}}), Value::of({{"b", 2}, {"a", 1}}));
}

}  // namespace
}  // namespace vy
