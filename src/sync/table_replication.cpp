/*
 * Sends the changed rows of configured tables to peer nodes and applies the rows that peers send
 * here. SyncData collects the bookkeeping entries, reads the rows stamped since each entry's last
 * date, cuts them into batches and sends them as frames. On the receiving side DbSyncProtocol
 * passes a batch to InsertTable and answers with a confirmation, which the sender hands to
 * confirm. The date advances once every batch of a round is confirmed, or at once when there was
 * nothing to send; otherwise the next run sends the rows again. lock_ guards the links and
 * outstanding batches, and is released before frames are sent or the database is used.
 */
#include "sync/table_replication.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/schema.h"
#include "core/lib/tabletext.h"
#include "sync/catalogue.h"
#include "sync/peers.h"

namespace vy {

namespace {

// The SQL below spells this name out as well, so the two have to change together.
constexpr const char* kTimestampColumn = "edittimestamp";

bool is_integer_type(const std::string& type) {
    static const std::set<std::string> kIntegers = {"int", "tinyint", "smallint", "mediumint", "integer", "bigint", "bit"};
    return kIntegers.count(type) > 0;
}

// A name a statement may carry: not empty and without a backtick, even though it is quoted.
bool is_plain_name(const std::string& name) { return !name.empty() && name.find('`') == std::string::npos; }

// The line breaks keep the parts apart: without them, table "t" at host "1h" and table "t1" at
// host "h" would share a key.
std::string entry_key(const std::string& source, const std::string& host, int64_t port) {
    return source + "\n" + host + "\n" + std::to_string(port);
}

// A value as the database writes it: text, numbers in decimal.
Value as_text(const Value& v) {
    // An absent value stays absent, so a NULL is not turned into an empty text.
    if (v.is_text() || v.is_absent()) return v;
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_bool()) return v.as_bool() ? "1" : "0";
    if (v.is_float()) return format_float(v.as_float());
    return {};
}

const Value* column_named(const std::vector<Value>& columns, const std::string& name) {
    for (const Value& column : columns)
        if (column["COLUMN_NAME"].as_text() == name) return &column;
    return nullptr;
}

// Asking for BASE TABLE keeps views out, which can be neither altered nor stamped.
bool is_table_of(Database& db, const std::string& schema, const std::string& table) {
    for (const Value& row : catalogue_tables(db, schema))
        if (row["TABLE_NAME"].as_text() == table && row["TABLE_TYPE"].as_text() == "BASE TABLE") return true;
    return false;
}

// Keys id and lang give " WHERE CAST(id AS CHAR) = ? AND CAST(lang AS CHAR) = ?" with the names
// quoted; the casts let text parameters match columns of other types. No keys give no clause, and
// an UPDATE would then cover the whole table, so InsertTable refuses an empty key list beforehand.
std::string where_keys(const std::vector<std::string>& keys) {
    std::string where;
    for (const std::string& key : keys)
        where += (where.empty() ? " WHERE " : " AND ") + ("CAST(" + quoted_identifier(key) + " AS CHAR) = ?");
    return where;
}

}  // namespace

Value SyncEntry::syncinfo() const {
    Value info = Value::of({{"sourcetablename", sourcetablename},
                            {"destablename", destablename},
                            {"deskey", deskey},
                            {"sip", sip},
                            {"iport", iport}});
    // Left out, not sent as null, until a first round has been completed.
    if (lastdate) info.set("lastdate", *lastdate);
    return info;
}

TableSync::TableSync(HostApi& host, const Settings& settings, Database& db, std::chrono::milliseconds pause)
    : host_(host), settings_(settings), db_(db), pause_(pause) {}

std::string TableSync::schema() const { return settings_.get("database", "conn")["database"].as_text(); }

void TableSync::sleep() { std::this_thread::sleep_for(pause_); }

bool TableSync::SyncData() {
    if (!db_.is_mysql()) {
        log_info() << "dbsync: table replication needs MySQL; nothing sent";
        return true;
    }
    HeldConnection con = db_.GetCon();
    // Catching inside the span from GetCon to FreeCon gives the connection back even after an
    // exception. An exception also ends this run for the entries that follow.
    try {
        for (const SyncEntry& entry : GetSyncTableNameAndDate(con)) sync_entry(entry, con);
    } catch (const std::exception& e) {
        log_error() << "dbsync: run ended: " << e.what();
    }
    db_.FreeCon(con);
    return true;
}

std::vector<SyncEntry> TableSync::GetSyncTableNameAndDate(HeldConnection& con) {
    std::vector<SyncEntry> entries;
    const std::string find = "SELECT sourcetablename, destablename, deskey, sip, iport, lastdate FROM dbsync "
                             "WHERE sourcetablename = ? AND sip = ? AND iport = ?";
    for (const auto& [position, setting] : settings_.tree["dbsync"].as_record()) {
        const std::string source = setting["SourceTableName"].as_text();
        const std::string host = as_text(setting["ip"]).as_text();
        const int64_t port = numint(setting["port"]);
        if (source.empty() || host.empty()) continue;
        std::vector<Value> params = {source, host, port};
        std::vector<Value> rows = db_.rowsa(find, params, &con);
        if (rows.empty()) {
            // The ignoring insert tolerates a row added in the meantime, and reading it back makes
            // the entry hold what the table stores.
            DbResult added = db_.exec(insert_ignore(db_.dialect()) +
                                          " dbsync (sourcetablename, destablename, deskey, sip, iport) VALUES (?, ?, ?, ?, ?)",
                                      {source, setting["DesTableName"].as_text(), setting["DesKey"].as_text(), host, port},
                                      &con);
            if (!added.ok) throw std::runtime_error("cannot add the bookkeeping of " + source + ": " + added.error);
            rows = db_.rowsa(find, params, &con);
        }
        if (rows.empty()) continue;
        const Value& row = rows.front();
        // The stored row wins over the settings: once it exists, its destablename and deskey are
        // used.
        SyncEntry entry{row["sourcetablename"].as_text(), row["destablename"].as_text(), row["deskey"].as_text(),
                        row["sip"].as_text(), numint(row["iport"]), std::nullopt};
        // Without a date the entry counts as never synchronised, and GetTableData reads the whole
        // table.
        if (row["lastdate"].is_text() && !row["lastdate"].as_text().empty()) entry.lastdate = row["lastdate"].as_text();
        entries.push_back(std::move(entry));
    }
    return entries;
}

void TableSync::sync_entry(const SyncEntry& entry, HeldConnection& con) {
    // Taken before the rows are read. A row changed during the round is then stamped at or after
    // this date and picked up by the next one, given that node and database agree on the time; a
    // date taken afterwards could leave such a row between two rounds.
    const std::string syncdate = now_text();
    if (!AddFieldTimestamp(entry.sourcetablename, con)) return;
    std::vector<Value> rows = GetTableData(entry.sourcetablename, entry.lastdate, con);
    if (rows.empty()) {
        {
            // Dropping an earlier round's batches first keeps a late confirmation from putting its
            // older date over the one written next.
            std::lock_guard guard(lock_);
            outstanding_.erase(entry_key(entry.sourcetablename, entry.sip, entry.iport));
        }
        UpdateDbStatue(entry.sourcetablename, entry.sip, entry.iport, syncdate);
        return;
    }
    send_batches(entry, syncdate, batches_of(rows));
}

// Checks that the table can be replicated and adds the stamp column if it is missing. A refusal
// returns false and skips this entry alone, while a failed statement throws and ends the run.
bool TableSync::AddFieldTimestamp(const std::string& table, HeldConnection& con) {
    if (!is_plain_name(table) || !is_table_of(db_, schema(), table)) {
        log_error() << "dbsync: " << table << " is no table of this node; not replicated";
        return false;
    }
    std::vector<Value> columns = catalogue_columns(db_, schema(), table);
    if (const Value* column = column_named(columns, kTimestampColumn)) {
        if ((*column)["DATA_TYPE"].as_text() == "timestamp") return true;
        log_error() << "dbsync: " << table << "." << kTimestampColumn << " is no timestamp; not replicated";
        return false;
    }
    const std::string name = quoted_identifier(table);
    // ON UPDATE makes MySQL renew the stamp whenever a row's values change, so code that writes to
    // the table need not set it.
    DbResult added = db_.exec("ALTER TABLE " + name + " ADD COLUMN `edittimestamp` TIMESTAMP NOT NULL "
                                  "DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP COMMENT '时间戳'",
                              {}, &con);
    if (!added.ok) throw std::runtime_error("cannot add edittimestamp to " + table + ": " + added.error);
    DbResult stamped = db_.exec("UPDATE " + name + " SET `edittimestamp` = CURRENT_TIMESTAMP", {}, &con);
    if (!stamped.ok) throw std::runtime_error("cannot stamp " + table + ": " + stamped.error);
    return true;
}

std::vector<Value> TableSync::GetTableData(const std::string& table, const std::optional<std::string>& since,
                                           HeldConnection& con) {
    std::string sql = "SELECT * FROM " + quoted_identifier(table);
    std::vector<Value> params;
    if (since) {
        // The comparison includes the date itself: rows stamped in that same second may be sent
        // twice but are not missed, and the receiver skips a row whose stamp it already has.
        sql += " WHERE `edittimestamp` >= ?";
        params.push_back(*since);
    }
    std::vector<Value> rows = db_.rowsa(sql, params, &con);
    for (Value& row : rows) {
        Value text_row = Value::record();
        for (const auto& [column, value] : row.as_record()) text_row.set(column, as_text(value));
        row = std::move(text_row);
    }
    return rows;
}

// With a limit of 1000 and rows of 600, 300 and 200 bytes, the sizes count as 616, 316 and 216.
// The first two make 932; the third would make 1148 and opens a second batch. A single row above
// the limit still travels, in a batch of its own.
std::vector<Value> TableSync::batches_of(const std::vector<Value>& rows) const {
    const int64_t most = settings_.number("replication", "batch_bytes", kBatchBytesDefault);
    std::vector<Value> batches;
    Value batch = Value::record();
    int64_t bytes = 0;
    for (const Value& row : rows) {
        const int64_t size = int64_t(tabletext_write(row).size()) + 16;
        if (batch.size() > 0 && bytes + size > most) {
            batches.push_back(std::move(batch));
            batch = Value::record();
            bytes = 0;
        }
        batch.push(row);
        bytes += size;
    }
    if (batch.size() > 0) batches.push_back(std::move(batch));
    return batches;
}

int64_t TableSync::link_to(const SyncEntry& entry) {
    const std::string key = entry.sip + ":" + std::to_string(entry.iport);
    {
        std::lock_guard guard(lock_);
        auto known = links_.find(key);
        if (known != links_.end()) return known->second;
    }
    // The lock is free while connecting, so a slow peer does not hold up other threads. Two of
    // them may connect at once; emplace then keeps the first link, and the later one is closed.
    int64_t link = host_.connect(entry.sip, entry.iport);
    if (link <= 0) return 0;
    std::lock_guard guard(lock_);
    auto [known, added] = links_.emplace(key, link);
    if (!added) host_.close(link);
    return known->second;
}

void TableSync::forget_link(const SyncEntry& entry, int64_t link) {
    {
        std::lock_guard guard(lock_);
        auto known = links_.find(entry.sip + ":" + std::to_string(entry.iport));
        // The entry is erased only if it still holds this link, since another thread may have put
        // a new one in its place.
        if (known != links_.end() && known->second == link) links_.erase(known);
        outstanding_.erase(entry_key(entry.sourcetablename, entry.sip, entry.iport));
    }
    host_.close(link);
}

bool TableSync::send_batches(const SyncEntry& entry, const std::string& syncdate, const std::vector<Value>& batches) {
    int64_t link = link_to(entry);
    if (link <= 0) return false;
    Outstanding waiting{link, syncdate, {}};
    // Numbers start at 1, as in the frames: three batches wait as 1, 2 and 3.
    for (size_t i = 1; i <= batches.size(); ++i) waiting.batches.insert(int64_t(i));
    {
        // Recorded before the first frame leaves: its confirmation may come at once.
        std::lock_guard guard(lock_);
        // Replaces whatever an earlier round left under this key; confirmations carrying that
        // round's syncdate no longer match.
        outstanding_[entry_key(entry.sourcetablename, entry.sip, entry.iport)] = waiting;
    }
    for (size_t i = 0; i < batches.size(); ++i) {
        Value frame = Value::of({{"cmd", "dbsync"},
                                 {"op", "syncdata"},
                                 {"data", batches[i]},
                                 {"syncinfo", entry.syncinfo()},
                                 {"syncdate", syncdate},
                                 {"batch", int64_t(i + 1)},
                                 {"batches", int64_t(batches.size())}});
        if (host_.send(link, tabletext_write(frame)) <= 0) {
            log_error() << "发送失败";
            // The round is given up along with its outstanding batches, so the date stays put and
            // the next run sends everything again. Rows the peer has already applied are skipped
            // there by their stamp.
            forget_link(entry, link);
            return false;
        }
        sleep();
    }
    return true;
}

DbResult TableSync::UpdateDbStatue(const std::string& source, const std::string& host, int64_t port,
                                   const std::string& date) {
    return db_.exec("UPDATE dbsync SET lastdate = ? WHERE sourcetablename = ? AND sip = ? AND iport = ?",
                    {date, source, host, port});
}

void TableSync::confirm(int64_t link, const Value& syncinfo, const Value& syncdate, const Value& batch,
                        const Value& applied) {
    if (applied != Value(true)) return;
    const std::string source = syncinfo["sourcetablename"].as_text();
    const std::string host = as_text(syncinfo["sip"]).as_text();
    const int64_t port = numint(syncinfo["iport"]);
    bool complete = false;
    {
        std::lock_guard guard(lock_);
        auto found = outstanding_.find(entry_key(source, host, port));
        // The erase comes last in the chain, so a confirmation from another link or round removes
        // nothing. A repeated one finds its number gone and is ignored too. With 1 and 2 waiting,
        // confirming 2 leaves 1, and confirming 1 completes the round.
        if (found == outstanding_.end() || found->second.link != link || Value(found->second.syncdate) != syncdate ||
            found->second.batches.erase(numint(batch)) == 0) {
            log_info() << "dbsync: a confirmation of no batch outstanding on link " << link << ", ignored";
            return;
        }
        complete = found->second.batches.empty();
        if (complete) outstanding_.erase(found);
    }
    if (complete) UpdateDbStatue(source, host, port, syncdate.as_text());
}

// An empty result stands for a table that cannot be used, and InsertTable takes it as a refusal.
std::vector<Value> TableSync::GetTableSql(const std::string& table) {
    if (!db_.is_mysql() || !is_plain_name(table) || !is_table_of(db_, schema(), table)) return {};
    return catalogue_columns(db_, schema(), table);
}

// Applies a batch row by row: insert when the keys find nothing, update when the stored stamp is
// older, skip otherwise. Table, keys and the shape of the rows are checked before the first write.
// True means that no row failed, and only then does the sender get a confirmation.
bool TableSync::InsertTable(const std::string& table, const std::vector<std::string>& keys, const Value& rows) {
    std::vector<Value> columns = GetTableSql(table);
    if (columns.empty() || !column_named(columns, kTimestampColumn) || keys.empty() || !rows.is_record()) return false;
    for (const auto& [position, row] : rows.as_record())
        if (!row.is_record()) return false;
    // Key names come from the frame and end up in the SQL text, so each must be a column of the
    // table.
    for (const std::string& key : keys)
        if (!is_plain_name(key) || !column_named(columns, key)) return false;
    // Auto-increment columns are left out of inserts and updates, so this node numbers its own
    // rows.
    std::vector<Value> kept;
    for (const Value& column : columns)
        if (column["EXTRA"].as_text().find("auto_increment") == std::string::npos) kept.push_back(column);

    const std::string name = quoted_identifier(table);
    const std::string where = where_keys(keys);
    std::string names, marks, sets;
    // One pass builds all three lists, so they share the order in which the values are bound.
    // edittimestamp is among them: writing the sender's stamp keeps MySQL from setting its own,
    // and a repeated batch then finds equal stamps.
    for (const Value& column : kept) {
        const std::string quoted = quoted_identifier(column["COLUMN_NAME"].as_text());
        names += (names.empty() ? "" : ", ") + quoted;
        marks += marks.empty() ? "?" : ", ?";
        sets += (sets.empty() ? "" : ", ") + quoted + " = ?";
    }
    const std::string find = "SELECT CAST(`edittimestamp` AS CHAR) AS stamp FROM " + name + where + " LIMIT 1";
    const std::string insert = "INSERT INTO " + name + " (" + names + ") VALUES (" + marks + ")";
    const std::string update = "UPDATE " + name + " SET " + sets + where;

    HeldConnection con = db_.GetCon();
    // A failing row ends the batch without undoing the rows before it; when the batch is sent
    // again, those compare as equal and are skipped.
    bool applied = true;
    for (const auto& [position, row] : rows.as_record()) {
        std::vector<Value> values;
        for (const Value& column : kept) {
            const Value& given = row[column["COLUMN_NAME"].as_text()];
            if (is_integer_type(column["DATA_TYPE"].as_text())) {
                values.push_back(numint(given));
            } else {
                values.push_back(given.is_absent() ? Value() : as_text(given));
            }
        }
        std::vector<Value> key_values;
        for (const std::string& key : keys) key_values.push_back(as_text(row[key]));
        if (std::any_of(key_values.begin(), key_values.end(), [](const Value& v) { return v.is_absent(); })) {
            log_error() << "dbsync: a row of " << table << " without its keys: the batch is not applied";
            applied = false;
            break;
        }
        DbFirst stored = db_.first(find, key_values, &con);
        if (!stored.ok) {
            applied = false;
            break;
        }
        DbResult written;
        // Stamps are compared as text, which follows time order because the year comes first and
        // the fields have fixed width: "2024-05-01 09:00:00" sorts before "2024-05-02 08:00:00".
        if (stored.row.is_absent()) {
            written = db_.exec(insert, values, &con);
        } else if (stored.row["stamp"].as_text() < as_text(row[kTimestampColumn]).as_text()) {
            log_info() << "更新";
            // The key values go last because the WHERE placeholders follow those of SET.
            values.insert(values.end(), key_values.begin(), key_values.end());
            written = db_.exec(update, values, &con);
        } else {
            log_info() << "跳过";
            continue;
        }
        if (!written.ok) {
            applied = false;
            break;
        }
    }
    db_.FreeCon(con);
    return applied;
}

// False means the frame is not for this protocol; a refused batch or an unknown op still returns
// true.
bool DbSyncProtocol::parse(const Value& link_record, const Value& frame) {
    if (frame["cmd"] != Value("dbsync")) return false;
    const std::string op = frame["op"].as_text();
    if (op == "syncdata") {
        if (syncdata(link_record, frame)) {
            // syncinfo, syncdate and batch go back as received, since confirm looks up the
            // outstanding batch by them. A batch that was not applied gets no answer.
            Value confirmation = Value::of({{"cmd", "dbsync"},
                                            {"op", "syncdataresult"},
                                            {"data", true},
                                            {"syncinfo", frame["syncinfo"]},
                                            {"syncdate", frame["syncdate"]},
                                            {"batch", frame["batch"]}});
            host_.send(numint(link_record["cid"]), tabletext_write(confirmation));
        }
    } else if (op == "syncdataresult") {
        syncdataresult(link_record, frame);
    } else {
        log_info() << "other:" << tabletext_write(frame);
    }
    return true;
}

bool DbSyncProtocol::syncdata(const Value& link_record, const Value& frame) {
    // The sender is identified by the address of its link, not by anything in the frame, and may
    // write only to tables listed for that peer.
    const std::string address = host_.peer_address(numint(link_record["cid"]));
    std::optional<SyncPeer> peer = peer_at_address(settings_, address);
    const std::string table = frame["syncinfo"]["destablename"].as_text();
    if (!peer || std::find(peer->tables.begin(), peer->tables.end(), table) == peer->tables.end()) {
        log_error() << "dbsync: a batch for " << table << " from " << address << ", which may not write it; dropped";
        return false;
    }
    try {
        if (sync_.InsertTable(table, split(frame["syncinfo"]["deskey"].as_text(), ","), frame["data"])) return true;
    } catch (const std::exception& e) {
        log_error() << "dbsync: batch for " << table << " not applied: " << e.what();
        return false;
    }
    log_error() << "dbsync: batch for " << table << " not applied";
    return false;
}

void DbSyncProtocol::syncdataresult(const Value& link_record, const Value& frame) {
    // The link goes along because confirm accepts an answer only on the link that carried the
    // batch.
    sync_.confirm(numint(link_record["cid"]), frame["syncinfo"], frame["syncdate"], frame["batch"], frame["data"]);
}

}  // namespace vy
