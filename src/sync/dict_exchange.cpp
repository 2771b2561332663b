/*
 * Carries a schema dictionary between two nodes in two frames. databasedictforremote sends the
 * request; on the receiving node dbdictmain turns it into getdatabasedict, which answers with the
 * rows of both dictionary tables; on the asking node dbdictmain turns that answer into
 * dictdatatotable, which replaces the stored rows. The LangID of the request comes back unchanged
 * in the answer, so the asking node settles the id its copy is stored under.
 */
#include "sync/dict_exchange.h"

#include "core/lib/helpers.h"
#include "core/lib/log.h"
#include "core/lib/tabletext.h"
#include "sync/dictionary.h"
#include "sync/peers.h"
#include "sync/schema.h"

namespace vy {

namespace {

std::string configured_database(const Node& node) {
    const Value& name = node.settings.get("database", "conn")["database"];
    return name.is_text() ? name.as_text() : std::string();
}

// The node's own dictionary is stored under its database name, so getdatabasedict passes that name
// as the language id.
Value rows_of(Database& db, const TableSpec& table, const std::string& lang_id) {
    Value rows = Value::list();
    for (Value& row : db.rowsa("SELECT * FROM " + table.name + " WHERE LangID = ? ORDER BY ClassID", {lang_id}))
        rows.push(std::move(row));
    return rows;
}

enum class Sent { Done, SendFailed, NoLink };

// The frame on a new link to host:port, closed after.
Sent send_on_short_link(Node& node, const std::string& host, int64_t port, const Value& frame) {
    // A link number of 0 or below means no connection. The link is closed whether or not the send
    // worked.
    int64_t link = node.host.connect(host, port);
    if (link <= 0) return Sent::NoLink;
    bool sent = node.host.send(link, tabletext_write(frame)) > 0;
    node.host.close(link);
    return sent ? Sent::Done : Sent::SendFailed;
}

}  // namespace

void databasedictforremote(Node& node, const std::string& remote_host, int64_t /*remote_port*/,
                           const std::string& local_host, int64_t local_port) {
    std::optional<SyncPeer> peer = listed_peer(node.settings, remote_host);
    if (!peer) {
        log_error() << "dbdict: " << remote_host << " is not a sync peer";
        return;
    }
    // The request has no `reload`, which dbdictmain reads as 1, so the peer rebuilds its
    // dictionary before sending. Using remote_host as LangID keeps the copies of different peers
    // apart.
    Value request = Value::of({{"cmd", "dbdict"}, {"op", "getdatabasedict"}, {"sip", local_host},
                               {"iport", local_port}, {"LangID", remote_host}});
    Sent sent = send_on_short_link(node, peer->host, peer->port, request);
    log_info() << (sent == Sent::Done ? "发送成功" : sent == Sent::SendFailed ? "发送失败" : "连接失败");
}

int64_t getdatabasedict(Node& node, const std::string& remote_host, int64_t /*remote_port*/, int64_t reload,
                        const std::string& lang_id) {
    const std::string database = configured_database(node);
    if (database.empty()) return -1;
    std::optional<SyncPeer> peer = listed_peer(node.settings, remote_host);
    if (!peer) {
        log_error() << "dbdict: " << remote_host << " is not a sync peer";
        return -4;
    }
    // A 1 means that the run went through the tables; a table that could not be written on its own
    // does not stop the exchange.
    if (reload == 1 && tabletodbdict(node.db, database) != 1) return -2;
    // The rows still carry the sender's database name in their LangID column; the receiver stores
    // them under the frame's LangID instead.
    Value frame = Value::of({{"cmd", "dbdict"}, {"op", "dictdatatotable"}, {"LangID", lang_id},
                             {"dictdata", rows_of(node.db, class_dict_table(), database)},
                             {"propdictdata", rows_of(node.db, class_prop_dict_table(), database)}});
    Sent sent = send_on_short_link(node, peer->host, peer->port, frame);
    if (sent == Sent::NoLink) {
        log_info() << "连接失败";
        return -4;
    }
    log_info() << (sent == Sent::Done ? "发送成功" : "发送失败");
    return sent == Sent::Done ? 0 : -3;
}

int64_t dictdatatotable(Node& node, const std::string& lang_id, const Value& classes, const Value& properties) {
    // With no database configured the name is empty, so an empty language id is refused here as
    // well.
    if (lang_id == configured_database(node)) return kOwnLangIdRefused;
    if (!classes.is_record() || classes.size() == 0) return -1;
    // The deletes come first and share one transaction with the inserts, so a row that fails to
    // insert also undoes the deletes.
    std::vector<Statement> statements{{"DELETE FROM tsysclassdict WHERE LangID = ?", {lang_id}},
                                      {"DELETE FROM tsysclasspropdict WHERE LangID = ?", {lang_id}}};
    for (const auto& [position, row] : classes.as_record())
        statements.push_back(dictionary_insert(class_dict_table(), row, lang_id));
    for (const auto& [position, row] : properties.as_record())
        statements.push_back(dictionary_insert(class_prop_dict_table(), row, lang_id));
    TransactionResult stored = node.db.transaction(statements);
    if (!stored.committed) {
        log_error() << "dictionary " << lang_id << " not stored: " << stored.error;
        return kDictionaryNotStored;
    }
    return 0;
}

Value dbdictmain(Node& node, const Value& link_record, const Value& frame) {
    const std::string op = frame["op"].as_text();
    log_info() << "dbdict:" << op;
    std::string peer_address = node.host.peer_address(numint(link_record["cid"]));
    // The check uses the address of the link itself, not the `sip` in the frame. getdatabasedict
    // then looks up `sip` separately, so that address must be listed too.
    if (!listed_peer(node.settings, peer_address)) {
        log_error() << "dbdict: frame from " << peer_address << ", not a sync peer, dropped";
        return {};
    }
    if (op == "getdatabasedict")
        return getdatabasedict(node, frame["sip"].as_text(), numint(frame["iport"]), numint(frame["reload"], 1),
                               frame["LangID"].as_text());
    if (op == "dictdatatotable")
        return dictdatatotable(node, frame["LangID"].is_present() ? frame["LangID"].as_text() : kDefaultDictionaryLangId,
                               frame["dictdata"], frame["propdictdata"]);
    if (op == "databasedictforremote")
        databasedictforremote(node, frame["remoteip"].as_text(), numint(frame["remoteport"]),
                              frame["localip"].as_text(), numint(frame["localport"]));
    return {};
}

}  // namespace vy
