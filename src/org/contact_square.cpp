/*
 * Answers the contact square request by filling one shared record, `slist`, block by block.
 * `userlist_square` first copies the user's four profile codes into `slist`, because the code
 * blocks read them back from there, then runs the blocks that `itype` asks for. Each block queries
 * account ids, and `people` turns the ids into display records. The city, industry, hometown and
 * school blocks go through `people_sharing_code`, which other code can also call directly.
 */
#include "org/contact_square.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/profile.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kDefaultPageSize = 8;
// Codes of the same city or hometown share this many leading characters.
constexpr size_t kSharedCodeCharacters = 4;
// Above every character: the end of a range of texts that begin alike.
constexpr const char* kAfterAnyCharacter = "\xF4\x8F\xBF\xBF";

struct Paging {
    int64_t size;
    std::optional<int64_t> offset;  // none: an empty page
};

// The first `count` characters (not bytes) of UTF-8 text, and whether it had that many.
std::pair<std::string, bool> leading_characters(const std::string& text, size_t count) {
    // A character is its first byte plus the continuation bytes (10xxxxxx) after it, so the cut
    // never splits one. For "é12" and a count of 2, `at` goes to 2, then 3, giving "é1" and true;
    // a count of 4 gives the whole text and false.
    size_t at = 0, seen = 0;
    while (at < text.size() && seen < count) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++seen;
    }
    return {text.substr(0, at), seen == count};
}

// Accounts whose profile `column` matches the acting user's code: the whole code, or its
// leading characters as a range the column's index serves.
struct CodeMatch {
    // Starts at FROM, so the same text can follow both the count and the page SELECT.
    std::string where;
    std::vector<Value> params;
};
// With `by_prefix`, code "110105" becomes the range from "1101" up to "1101" plus the highest
// character. A code shorter than four characters, such as "110", is compared whole instead.
// `column` is joined into the SQL text, so it must be a fixed column name and never request input.
CodeMatch code_match(const std::string& column, const std::string& code, bool by_prefix, int64_t vyid) {
    if (by_prefix) {
        auto [prefix, complete] = leading_characters(code, kSharedCodeCharacters);
        if (complete)
            return {" FROM userregsub WHERE " + column + " >= ? AND " + column + " < ? AND vyid <> ?",
                    {prefix, prefix + kAfterAnyCharacter, vyid}};
    }
    return {" FROM userregsub WHERE " + column + " = ? AND vyid <> ?", {code, vyid}};
}

// The size and offset go last because LIMIT and OFFSET are the final placeholders. The offset is
// dereferenced unchecked, so callers test it first.
std::vector<Value> with_page(std::vector<Value> params, const Paging& paging) {
    params.emplace_back(paging.size);
    params.emplace_back(*paging.offset);
    return params;
}

// The display records of the accounts, in order; blocks that say so mark them not friends.
Value people(Database& db, const std::vector<Value>& rows, bool mark_not_friend) {
    std::vector<int64_t> ids;
    for (const Value& row : rows) ids.push_back(numint(row["vyid"]));
    Value list = Value::record();
    if (ids.empty()) return list;
    // One lookup serves the whole page. The map is sorted by id, so the loop below walks `ids` to
    // keep the order of the query.
    std::map<int64_t, Value> infos = getvyidinfos(db, ids);
    for (int64_t id : ids) {
        Value person = infos[id];
        if (mark_not_friend) person.set("isfriend", 0);
        list.push(person);
    }
    return list;
}

// The key passed as `pages_key` ends in "pagesize" in the reply but receives the number of pages,
// not the rows per page.
void put_block(Value& slist, const char* list_key, const char* count_key, const char* pages_key, Value list,
               int64_t count, int64_t size) {
    slist.set(list_key, std::move(list));
    slist.set(count_key, count);
    slist.set(pages_key, page_count(count, size));
}

// All three placeholders take the acting user's id. The user is excluded as a friend of their own
// friends, and so are people already befriended. If friends 2 and 3 both know 4, the join yields 4
// twice, hence the DISTINCT count and the GROUP BY.
constexpr const char* kCommonFriends =
    " FROM userfriend mine JOIN userfriend theirs ON theirs.vyid = mine.friendvyid "
    "WHERE mine.vyid = ? AND theirs.friendvyid <> ? AND NOT EXISTS "
    "(SELECT 1 FROM userfriend own WHERE own.vyid = ? AND own.friendvyid = theirs.friendvyid)";

void common_friends(Database& db, Value& slist, int64_t vyid, const Paging& paging) {
    Value list = Value::record();
    int64_t count = 0;
    if (paging.size > 0) {
        std::vector<Value> params{vyid, vyid, vyid};
        count = numint(db.rowsa(std::string("SELECT COUNT(DISTINCT theirs.friendvyid) AS n") + kCommonFriends, params)
                           .front()["n"]);
        // A friend reached through several friends is placed by the earliest of those friendships.
        if (paging.offset)
            list = people(db,
                          db.rowsa(std::string("SELECT theirs.friendvyid AS vyid, MIN(theirs.adddate) AS firstadd") +
                                       kCommonFriends +
                                       " GROUP BY theirs.friendvyid ORDER BY firstadd, vyid LIMIT ? OFFSET ?",
                                   with_page(params, paging)),
                          true);
    }
    put_block(slist, "sfriends", "sfriendcount", "sfriendpagesize", list, count, paging.size);
}

struct CodeBlock {
    SharedCode code;
    const char* list_key;
    const char* count_key;
    const char* pages_key;
};

void code_block(Database& db, Value& slist, const CodeBlock& block, const std::string& code, int64_t vyid,
                const Paging& paging) {
    // An empty code keeps this empty result; queried, it would match the accounts whose column is
    // empty too.
    PeopleSharingCode found{Value::record(), 0};
    if (!code.empty() && paging.size > 0)
        found = people_sharing_code(db, block.code, code, vyid, paging.size, paging.offset);
    put_block(slist, block.list_key, block.count_key, block.pages_key, found.list, found.count, paging.size);
}

// Sets a list without a count or page count. Ordering by `vyid` after the date keeps accounts
// created at the same moment in a fixed order across pages.
void newest_users(Database& db, Value& slist, int64_t vyid, const Paging& paging) {
    Value list = Value::record();
    if (paging.size > 0 && paging.offset)
        list = people(db,
                      db.rowsa("SELECT vyid FROM userreg WHERE vyid <> ? ORDER BY createdate DESC, vyid DESC "
                               "LIMIT ? OFFSET ?",
                               with_page({vyid}, paging)),
                      true);
    slist.set("recommend", list);
}

}  // namespace

PeopleSharingCode people_sharing_code(Database& db, const SharedCode& shared, const std::string& code, int64_t vyid,
                                      int64_t size, std::optional<int64_t> offset) {
    CodeMatch match = code_match(shared.column, code, shared.by_prefix, vyid);
    // The count runs even when no page is wanted. Existing friends are not filtered out of the
    // matches, so the records below are not marked as non-friends.
    PeopleSharingCode found{Value::record(),
                            numint(db.rowsa("SELECT COUNT(*) AS n" + match.where, match.params).front()["n"])};
    if (size > 0 && offset)
        found.list = people(db,
                            db.rowsa("SELECT vyid" + match.where + " ORDER BY regdate DESC, vyid DESC LIMIT ? OFFSET ?",
                                     with_page(match.params, Paging{size, offset})),
                            false);
    return found;
}

Value userlist_square(Call& call) {
    Database& db = call.node.db;
    int64_t vyid = numint(acting_user(call, "vyid"));
    Value profile = db.first("SELECT area_code, industry_code, home_code, school_code FROM userregsub "
                             "WHERE vyid = ? LIMIT 1",
                             {vyid})
                        .row;
    if (profile.is_absent()) return Value::of({{"result", -1}, {"status", false}});

    int64_t itype = numint(call.data["itype"]);
    int64_t size = bounded_page_size(call.node.settings, numint(call.data["pagesize"], kDefaultPageSize));
    Paging paging{size, page_offset(numint(call.data["page"]), size)};
    // The order is part of the request format: `itype` 2 to 5 picks index `itype` - 2, so 3 is the
    // industry block.
    const CodeBlock blocks[] = {
        {kSameCity, "arealist", "areacount", "areapagesize"},
        {kSameIndustry, "sjobs", "jobcount", "jobpagesize"},
        {{"home_code", true}, "homelist", "homecount", "homepagesize"},
        {{"school_code", false}, "schoollist", "schoolcount", "schoolpagesize"},
    };
    Value slist = Value::record();
    for (const CodeBlock& block : blocks) {
        const Value& code = profile[block.code.column];
        // All four codes are returned whatever `itype` is; one that is not text, such as a null
        // column, becomes "" and its block stays empty.
        slist.set(block.code.column, code.is_text() ? code : Value(""));
    }
    auto asked = [&](int64_t block) { return itype == 0 || itype == block; };
    if (asked(1)) common_friends(db, slist, vyid, paging);
    for (int64_t block = 2; block <= 5; ++block)
        if (asked(block)) {
            const CodeBlock& code_block_of = blocks[block - 2];
            code_block(db, slist, code_block_of, slist[code_block_of.code.column].as_text(), vyid, paging);
        }
    if (asked(6)) newest_users(db, slist, vyid, paging);
    return Value::of({{"slist", slist}, {"status", true}, {"result", 0}});
}

}  // namespace vy
