/*
 * Checks the general helpers: number conversion, id generation, splitting, list search, file
 * handling and logging. Fixed results are listed as case tables and compared in a loop, with the
 * case printed when a check fails. Random ids have no fixed result, so they are drawn many times
 * and checked for layout, bounds or repeats. The file tests share a fixture that makes a fresh
 * temporary folder before a test and deletes it afterwards, so they can create and overwrite files
 * without affecting one another.
 */
#include "core/lib/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/lib/random.h"

namespace vy {
namespace {

namespace fs = std::filesystem;

// One row of the numresult table; name is printed when the row fails, since the values alone would
// not tell which row it was.
struct NumCase {
    const char* name;
    Value input;
    Value fallback;
    Value expected;  // compared with its kind: integer 5 and float 5.0 differ
};

// The fallback counts only when the input is absent or false, and it is converted too: " 12" gives
// 12, while a fallback of "x" or true gives absent. Input that is present but not numeric gives
// integer 0 and ignores the fallback, so "abc" with fallback 10 is 0.
TEST(HelpersNumresult, ConvertsAsHandlersExpect) {
    // A dot or an exponent makes text a float even when its value is whole: "5.0" gives 5.0 and
    // "1e3" gives 1000.0. Hex text is taken as 64 bits and wraps, so sixteen f digits give -1.
    // Decimal text one past the largest integer becomes a float, and text beyond the double range
    // gives 0.
    const std::vector<NumCase> cases = {
        {"absent", Value(), Value(), Value(0)},
        {"absent with default", Value(), Value(10), Value(10)},
        {"absent with numeric text default", Value(), Value(" 12"), Value(12)},
        {"absent with non-numeric default", Value(), Value("x"), Value()},
        {"absent with true default", Value(), Value(true), Value()},
        {"absent with false default", Value(), Value(false), Value(0)},
        {"false takes the default", Value(false), Value(5), Value(5)},
        {"true", Value(true), Value(), Value(0)},
        {"record", Value::of({{"a", 1}}), Value(9), Value(0)},
        {"zero is present", Value(0), Value(9), Value(0)},
        {"float stays", Value(3.5), Value(), Value(3.5)},
        {"non-numeric text ignores the default", Value("abc"), Value(10), Value(0)},
        {"empty text ignores the default", Value(""), Value(7), Value(0)},
        {"blank text", Value("   "), Value(7), Value(0)},
        {"blanks around", Value(" 12 "), Value(), Value(12)},
        {"tabs and newlines", Value("\t-7\n"), Value(), Value(-7)},
        {"plus sign", Value("+3"), Value(), Value(3)},
        {"hex", Value("0x1A"), Value(), Value(26)},
        {"hex upper prefix", Value("0X1a"), Value(), Value(26)},
        {"negative hex", Value("-0x1A"), Value(), Value(-26)},
        {"hex wraps to 64 bits", Value("0xffffffffffffffff"), Value(), Value(-1)},
        {"hex without digits", Value("0x"), Value(), Value(0)},
        {"bad hex digit", Value("0x1g"), Value(), Value(0)},
        {"integer", Value("5"), Value(), Value(5)},
        {"fraction", Value("5.0"), Value(), Value(5.0)},
        {"exponent gives float", Value("1e3"), Value(), Value(1000.0)},
        {"leading dot", Value(".5"), Value(), Value(0.5)},
        {"trailing dot", Value("5."), Value(), Value(5.0)},
        {"signed exponent", Value("-2.5e-1"), Value(), Value(-0.25)},
        {"largest integer", Value("9223372036854775807"), Value(), Value(int64_t(9223372036854775807))},
        {"smallest integer", Value("-9223372036854775808"), Value(), Value(INT64_MIN)},
        {"too large integer becomes float", Value("9223372036854775808"), Value(), Value(9223372036854775808.0)},
        {"inf", Value("inf"), Value(), Value(0)},
        {"negative inf", Value("-inf"), Value(), Value(0)},
        {"infinity", Value("infinity"), Value(), Value(0)},
        {"nan", Value("nan"), Value(), Value(0)},
        {"beyond double range", Value("1e400"), Value(), Value(0)},
        {"exponent without digits", Value("1e"), Value(), Value(0)},
        {"exponent only", Value("e3"), Value(), Value(0)},
        {"dot only", Value("."), Value(), Value(0)},
        {"inner blank", Value("1 2"), Value(), Value(0)},
        {"double sign", Value("--1"), Value(), Value(0)},
        {"sign only", Value("-"), Value(), Value(0)},
        {"trailing letters", Value("12abc"), Value(), Value(0)},
        {"numeric text default with fraction", Value(false), Value("2.5"), Value(2.5)},
    };
    for (const auto& c : cases) {
        const Value got = numresult(c.input, c.fallback);
        // Equality of Value already tells 5 from 5.0; checking the kind separately shows at once
        // whether a failure is about type or amount.
        EXPECT_EQ(got.kind(), c.expected.kind()) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Fractions are cut toward zero, so "-2.9" gives -2 and not -3. The fallback replaces an absent
// input, but not text that fails to convert.
TEST(HelpersNumresult, NumintTruncatesAndFallsBack) {
    EXPECT_EQ(numint(Value("12")), 12);
    EXPECT_EQ(numint(Value("-2.9")), -2);
    EXPECT_EQ(numint(Value(), 4), 4);
    EXPECT_EQ(numint(Value("abc"), 4), 0);
    // 1e300 does not fit 64 bits, and the result is held at the largest integer; a plain cast of
    // such a double is undefined in C++.
    EXPECT_EQ(numint(Value("1e300")), INT64_MAX);
}

// Positions count from 1, so the dashes at 9, 14, 19 and 24 are string indexes 8, 13, 18 and 23.
// Position 15 holds the version digit 4. Position 20 holds the variant digit, whose top two bits
// are 10, which leaves 8, 9, a and b.
void expect_uuid_layout(const std::string& id) {
    // A fatal check leaves this function, so the loop below does not index past the end of a short
    // id.
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t pos = 1; pos <= 36; ++pos) {
        const char c = id[pos - 1];
        if (pos == 9 || pos == 14 || pos == 19 || pos == 24) EXPECT_EQ(c, '-') << id;
        else if (pos == 15) EXPECT_EQ(c, '4') << id;
        else if (pos == 20) EXPECT_NE(std::string("89ab").find(c), std::string::npos) << id;
        else EXPECT_NE(std::string("0123456789abcdef").find(c), std::string::npos) << id;
    }
}

TEST(HelpersIds, UuidsHaveVersion4Layout) {
    std::set<std::string> seen;
    std::set<char> variants;
    // Two generators over 200 rounds give 400 ids, enough that a missing variant digit is
    // practically ruled out when the four are drawn evenly.
    for (int i = 0; i < 200; ++i) {
        for (const std::string& id : {uuid(), vycuuid()}) {
            expect_uuid_layout(id);
            // Index 19 is position 20 of the layout, the variant digit.
            variants.insert(id[19]);
            seen.insert(id);
        }
    }
    // Both generators feed one set, so a repeat within one or between the two would lower the
    // count.
    EXPECT_EQ(seen.size(), 400u);
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

// A lower-case x becomes a random hex digit and a lower-case y one of 8, 9, a or b. Other
// characters stay, including the upper-case X and the literal 4, so the length does not change.
TEST(HelpersIds, TemplateKeepsOtherCharacters) {
    const std::string id = uuidfortemplate("ab-xy-4-X");
    ASSERT_EQ(id.size(), 9u);
    EXPECT_EQ(id.substr(0, 3), "ab-");
    // isxdigit also accepts A to F, hence the second test for upper case. The casts matter because
    // these functions are undefined for negative char values.
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[3])) && !std::isupper(static_cast<unsigned char>(id[3])));
    EXPECT_NE(std::string("89ab").find(id[4]), std::string::npos);
    EXPECT_EQ(id.substr(5), "-4-X");
    EXPECT_EQ(uuidfortemplate(""), "");
}

TEST(HelpersIds, AppIdIsTwelveHexDigits) {
    const std::regex twelve_hex("[0-9a-f]{12}");
    // regex_match must cover the whole text, so this fixes the length at twelve as well as the
    // digits.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(vycappid(), twelve_hex));
}

// Both bounds can be returned, which equal bounds show: 5 to 5 leaves just "5". Bounds given in
// reverse order, as 9 and 3, work as the range 3 to 9.
TEST(HelpersIds, NumberStaysInBounds) {
    for (int i = 0; i < 200; ++i) {
        // The helper returns text; stoll throws when it does not start with a number, which also
        // fails the test.
        const int64_t n = std::stoll(uuidfornumber(100000, 999999));
        EXPECT_GE(n, 100000);
        EXPECT_LE(n, 999999);
    }
    EXPECT_EQ(uuidfornumber(5, 5), "5");
    EXPECT_EQ(uuidfornumber(-3, -3), "-3");
    const int64_t swapped = std::stoll(uuidfornumber(9, 3));
    EXPECT_GE(swapped, 3);
    EXPECT_LE(swapped, 9);
}

// Text with n delimiters gives n + 1 pieces, so "a,b," gives three, the last one empty. Empty text
// gives one empty piece, and an empty delimiter leaves the text whole.
TEST(HelpersSplit, KeepsEmptyPieces) {
    struct Case {
        std::string text, delimiter;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b", ""}},
        {",a", ",", {"", "a"}},
        {",", ",", {"", ""}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {"a::b::", "::", {"a", "b", ""}},
        {"a,b", "", {"a,b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.delimiter), c.pieces) << c.text << " by " << c.delimiter;
}

// The result is a position counted from 1, or -1 when nothing matches or the second argument is no
// list. Unlike equality of Value, the search lets integer 5 match float 5.0, but text and numbers
// stay apart.
TEST(HelpersIsInclude, FindsFirstEqualElement) {
    struct Case {
        const char* name;
        Value value, list;
        int64_t expected;
    };
    // Keys 1 and 3 are set and key 2 is missing. The walk ends at key 2, so the value 2 stored at
    // key 3 is not found.
    Value gap = Value::list({1});
    gap.set(3, Value(2));
    const std::vector<Case> cases = {
        {"number never equals text", Value(5), Value::list({"5"}), -1},
        {"text never equals number", Value("5"), Value::list({5}), -1},
        {"text equals text", Value("5"), Value::list({"x", "5"}), 2},
        {"first of repeats", Value("b"), Value::list({"a", "b", "b"}), 2},
        {"integer equals whole float", Value(5), Value::list({1, 5.0}), 2},
        {"float equals integer", Value(2.0), Value::list({2}), 1},
        {"fraction never equals integer", Value(2.5), Value::list({2}), -1},
        {"walk stops at first missing", Value(2), gap, -1},
        {"empty list", Value(1), Value::list(), -1},
        {"not a list", Value(1), Value(1), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(is_include(c.value, c.list), c.expected) << c.name;
}

class HelpersFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part of the name keeps test runs going on at the same time from using, and
        // deleting, the same folder.
        root_ = fs::temp_directory_path() / ("vy-helpers-" + random_hex(12));
        fs::create_directories(root_);
    }
    // remove_all deletes a symbolic link itself without following it, so the link back to the root
    // made in the tree test does no harm here.
    void TearDown() override { fs::remove_all(root_); }

    void write_file(const fs::path& p, const std::string& content) {
        // The unnamed stream is closed at the end of this statement, so the content is in the file
        // before the next step reads it. Opening it cuts off older content, and binary mode keeps
        // line ends and zero bytes as given.
        std::ofstream(p, std::ios::binary) << content;
    }
    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root_;
};

// The result holds bare names of direct sub-folders: the nested c and the file f1.txt are left
// out. A missing folder and a path to a plain file both throw.
TEST_F(HelpersFiles, ListDirGivesSubFoldersOnly) {
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b" / "c");
    write_file(root_ / "f1.txt", "x");
    auto names = list_dir(root_.string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_THROW(list_dir((root_ / "missing").string()), std::runtime_error);
    EXPECT_THROW(list_dir((root_ / "f1.txt").string()), std::runtime_error);
}

// A folder becomes a record with its entries that are not real sub-folders listed under "." and
// its sub-folders under their own names. An empty folder such as c still gets "." with an empty
// list.
TEST_F(HelpersFiles, ListAllGivesTree) {
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b" / "c");
    write_file(root_ / "f1.txt", "x");
    write_file(root_ / "b" / "f2.txt", "y");
    // A link to a folder is listed as an entry, so the loop back to the root ends there.
    fs::create_directory_symlink(root_, root_ / "a" / "loop");
    const Value expected = Value::of({
        {".", Value::list({"f1.txt"})},
        {"a", Value::of({{".", Value::list({"loop"})}})},
        {"b", Value::of({{".", Value::list({"f2.txt"})}, {"c", Value::of({{".", Value::list()}})}})},
    });
    const Value tree = list_all(root_.string());
    // No folder here has more than one name under ".", so the comparison does not depend on the
    // order in which the system lists entries.
    EXPECT_EQ(tree, expected);
    EXPECT_THROW(list_all((root_ / "missing").string()), std::runtime_error);
}

// The search text is taken literally, so "." matches just dots. Matching goes left to right
// without overlap: in "aaa aa" the first two letters match, the third is left, and the last two
// match, giving "ba b" and 2. Inserted text is not searched again, or "x" to "xx" would not end at
// two. An empty search text changes nothing but still succeeds.
TEST_F(HelpersFiles, ReplaceStringCountsNonOverlappingMatches) {
    struct Case {
        std::string content, search, replacement, result;
        int64_t count;
    };
    // The last row gives explicit lengths because a string built from a plain literal would end at
    // its first zero byte.
    const std::vector<Case> cases = {
        {"aaa aa", "aa", "b", "ba b", 2},
        {"xax", "x", "xx", "xxaxx", 2},
        {"a.b.c", ".", "", "abc", 2},
        {"nothing here", "zzz", "y", "nothing here", 0},
        {"keep", "", "y", "keep", 0},
        {std::string("bin\0ary\0", 8), std::string("\0", 1), "-", "bin-ary-", 2},
    };
    const fs::path file = root_ / "r.txt";
    for (const auto& c : cases) {
        write_file(file, c.content);
        EXPECT_EQ(replacestring(file.string(), c.search, c.replacement), std::make_pair(true, c.count)) << c.content;
        EXPECT_EQ(read_file(file), c.result) << c.content;
    }
}

// Failure shows in three ways: false with a count of 0, the system's message on stderr, and no
// file created at the path.
TEST_F(HelpersFiles, ReplaceStringOnMissingFileFails) {
    testing::internal::CaptureStderr();
    const auto result = replacestring((root_ / "missing.txt").string(), "a", "b");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, std::make_pair(false, int64_t(0)));
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(root_ / "missing.txt"));
}

// An empty file counts as existing, so the answer does not depend on the content.
TEST_F(HelpersFiles, FileExists) {
    write_file(root_ / "here.txt", "");
    EXPECT_TRUE(file_exists((root_ / "here.txt").string()));
    EXPECT_FALSE(file_exists((root_ / "gone.txt").string()));
}

// Neither logs nor logs/node exists at first, so the first call has to create both levels; the
// second must add to the log instead of replacing it.
TEST_F(HelpersFiles, WriteLogCreatesFolderAndAppendsLines) {
    const fs::path folder = root_ / "logs" / "node";
    writelogtofile(folder.string(), "first");
    writelogtofile(folder.string(), "second");
    std::string all;
    const std::regex file_name("vylog[0-9]{8}\\.txt");
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_TRUE(std::regex_match(entry.path().filename().string(), file_name)) << entry.path();
        all += read_file(entry.path());
    }
    // The pattern has to match the joined content completely, so an extra line, a missing line end
    // or a lost first message fails the test.
    const std::regex lines(
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  :  first\n"
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  :  second\n");
    EXPECT_TRUE(std::regex_match(all, lines)) << all;
}

TEST(HelpersTime, LocalTimeTextLayout) {
    // The value depends on the clock and the time zone, so just the layout is compared.
    EXPECT_TRUE(std::regex_match(local_time_text(std::time(nullptr)),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
}

}  // namespace
}  // namespace vy
