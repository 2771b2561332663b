// A node on a fresh database with every table the reply lists, cards and file status read,
// and helpers that store messages, rooms and dapp items directly.
#pragma once

#include <string>

#include "accounts/schema.h"
#include "content/schema.h"
#include "core/lib/helpers.h"
#include "core/modules/scope_schema.h"
#include "dapp/plugin_schema.h"
#include "dapp/schema.h"
#include "messaging/schema.h"
#include "support/recording_node.h"

namespace vy {

// Helpers write rows straight into the tables, bypassing the handlers, so tests can set up states
// without sending anything. Their ASSERT_TRUE leaves just the helper on failure; the calling test
// is marked failed but runs on.
class MessagingTablesTest : public test::RecordingNodeTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since the lines after it already use db().
        RecordingNodeTest::SetUp();
        ensure_tables(db(), dapp_tables());
        ensure_tables(db(), scope_tables());
        ensure_tables(db(), accounts_tables());
        ensure_tables(db(), messaging_tables());
        ensure_tables(db(), dapp_plugin_tables());
        ensure_tables(db(), content_tables());
    }

    // The table name is joined into the statement because SQL cannot bind a name as a parameter.
    // Pass literal names from the test, not values.
    int64_t count_rows(const std::string& table) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table).row["n"]);
    }

    void add_user(int64_t vyid, const std::string& name, const std::string& avatar = "/a.png") {
        ASSERT_TRUE(db().exec("INSERT INTO userreg (vyid, svyname, avatar) VALUES (?, ?, ?)", {vyid, name, avatar}).ok);
    }

    // Both copies of a direct message (the sender's alone for a message to oneself).
    void add_direct(const std::string& msgid, int64_t from, int64_t to, const std::string& body, int64_t type = 0,
                    const std::string& parent = "", const std::string& created = "2024-05-01 10:00:00") {
        // Shared by both copies so that they differ in sendtype alone, the seventh bound value: 0
        // in the first insert and 1 in the second. Status and ischain start at 0.
        const char* insert =
            "INSERT INTO message (msgid, sendvyid, tovyid, message, type, status, from_user, op, parent, sendtype, "
            "ischain, created) VALUES (?, ?, ?, ?, ?, 0, 'nil', 'msg', ?, ?, 0, ?)";
        ASSERT_TRUE(db().exec(insert, {msgid, from, to, body, type, parent, 0, created}).ok);
        if (from != to) {
            ASSERT_TRUE(db().exec(insert, {msgid, from, to, body, type, parent, 1, created}).ok);
        }
    }

    void add_member(int64_t roomid, int64_t vyid) {
        ASSERT_TRUE(db().exec("INSERT INTO roomuser (roomid, vyid) VALUES (?, ?)", {roomid, vyid}).ok);
    }

    // One row per message, with sendtype fixed at 0. As with direct messages, parent holds the
    // msgid of the quoted message and is empty for a message that is not a reply.
    void add_room_message(const std::string& msgid, int64_t from, int64_t roomid, const std::string& body,
                          int64_t type = 0, const std::string& parent = "",
                          const std::string& created = "2024-05-01 10:00:00") {
        ASSERT_TRUE(db().exec("INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, from_user, op, "
                              "parent, sendtype, ischain, created) VALUES (?, ?, ?, ?, ?, 0, 'nil', 'roommsg', ?, 0, "
                              "0, ?)",
                              {msgid, from, roomid, body, type, parent, created})
                        .ok);
    }

    // Holds the status of one message for one member, separate from the status in roommessage.
    void add_delivery(const std::string& msgid, int64_t from, int64_t roomid, int64_t member, int64_t status) {
        ASSERT_TRUE(db().exec("INSERT INTO roommessagelist (msgid, sendvyid, roomid, tovyid, status) "
                              "VALUES (?, ?, ?, ?, ?)",
                              {msgid, from, roomid, member, status})
                        .ok);
    }

    // A dapp whose own item query (absent: none, so its module's serves) reads `activities`.
    void add_dapp(const std::string& sid, const Value& dappsql, const std::string& module = "mod-news",
                  const std::string& style = "style-1") {
        // The dappsql value is stored as given, so absent, empty and "nil" remain three different
        // cases, which the card tests rely on. The module name is matched with the sid given to
        // add_dapp_module.
        ASSERT_TRUE(db().exec("INSERT INTO dapp (sid, dappsql, dappmodule, istyle) VALUES (?, ?, ?, ?)",
                              {sid, dappsql, module, style})
                        .ok);
    }
    void add_dapp_module(const std::string& sid, const Value& dappsqlbase) {
        ASSERT_TRUE(db().exec("INSERT INTO dapp_module (sid, dappsqlbase) VALUES (?, ?)", {sid, dappsqlbase}).ok);
    }
    // The sid is what a card names as its item, and the title comes back in the card as
    // actcaption.
    void add_card_item(const std::string& sid, const std::string& title) {
        ASSERT_TRUE(db().exec("INSERT INTO activities (sid, actcaption) VALUES (?, ?)", {sid, title}).ok);
    }
    // Here sid is the id of the favorite row itself and item the thing marked, stored as dappuuid.
    // A resolved card returns that row id as favoritessid.
    void add_favorite(int64_t vyid, const std::string& item, const std::string& sid) {
        ASSERT_TRUE(db().exec("INSERT INTO plugin_favorites (sid, appid, dappuuid, vyid) VALUES (?, 'app', ?, ?)",
                              {sid, item, vyid})
                        .ok);
    }
    // A like is a plugin_comments row with itype 0. The viewer who owns it sees minepraise 1 on
    // the card.
    void add_like(int64_t vyid, const std::string& item) {
        ASSERT_TRUE(db().exec("INSERT INTO plugin_comments (sid, dappuuid, itype, vyid) VALUES (?, ?, 0, ?)",
                              {vycuuid(), item, vyid})
                        .ok);
    }
};

}  // namespace vy
