// Table replication between nodes, one way, newest `edittimestamp` winning. The sender
// (`TableSync`, module "dbsync") sends the rows of each table of the setting `dbsync` that
// changed since the destination last confirmed, in batches that fit a TCP frame; the
// receiver (`DbSyncProtocol`, command word "dbsync") applies a batch from a peer of
// `sync_peers` into a table listed for that peer and confirms it, and takes confirmations
// at the sender. MariaDB only: on SQLite a run sends nothing and no batch is applied.
//
// Nothing in the node starts a run or hands frames to the receiver: whoever wires them does.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// The most bytes of rows one batch frame carries (`replication.batch_bytes`), below the TCP
// frame limit with room for the rest of the frame.
constexpr int64_t kBatchBytesDefault = 15 * 1024 * 1024;

// One entry of the work list: a bookkeeping row of the table `dbsync`.
struct SyncEntry {
    std::string sourcetablename, destablename, deskey, sip;
    int64_t iport = 0;
    std::optional<std::string> lastdate;

    Value syncinfo() const;
};

class TableSync {
public:
    // `pause`: the wait after each frame sent (one second).
    TableSync(HostApi& host, const Settings& settings, Database& db,
              std::chrono::milliseconds pause = std::chrono::seconds(1));

    // One run over every entry of the setting `dbsync`; true.
    bool SyncData();
    // Applies one batch to a table of this node's schema (keys among its columns, an
    // `edittimestamp` column): inserts new keys, overwrites rows whose stored timestamp is
    // older. False when the batch names anything else or a statement fails.
    bool InsertTable(const std::string& table, const std::vector<std::string>& keys, const Value& rows);
    // Sets the bookkeeping row's `lastdate`.
    DbResult UpdateDbStatue(const std::string& source, const std::string& host, int64_t port, const std::string& date);

    // A confirmation that came on `link`: counts only when `applied` is true and for a batch
    // still outstanding there (same entry, same `syncdate`); the last one of a run moves
    // `lastdate`.
    void confirm(int64_t link, const Value& syncinfo, const Value& syncdate, const Value& batch, const Value& applied);

    std::vector<SyncEntry> GetSyncTableNameAndDate(HeldConnection& con);
    // Adds `edittimestamp` to a source table of this node that lacks it; false when the table
    // cannot be replicated (unknown, a name with a backtick, or the column is no timestamp).
    bool AddFieldTimestamp(const std::string& table, HeldConnection& con);
    // The rows changed at or after `since` (every row without it), every value as text.
    std::vector<Value> GetTableData(const std::string& table, const std::optional<std::string>& since,
                                    HeldConnection& con);
    // The destination table's catalogue columns; empty when it is no table of this schema.
    std::vector<Value> GetTableSql(const std::string& table);
    void sleep();

private:
    struct Outstanding {
        int64_t link = 0;
        std::string syncdate;
        std::set<int64_t> batches;
    };

    void sync_entry(const SyncEntry& entry, HeldConnection& con);
    // Sends every batch on the destination's link; false when the link failed.
    bool send_batches(const SyncEntry& entry, const std::string& syncdate, const std::vector<Value>& batches);
    int64_t link_to(const SyncEntry& entry);
    void forget_link(const SyncEntry& entry, int64_t link);
    std::vector<Value> batches_of(const std::vector<Value>& rows) const;
    std::string schema() const;

    HostApi& host_;
    const Settings& settings_;
    Database& db_;
    std::chrono::milliseconds pause_;
    std::mutex lock_;  // guards the two maps
    std::map<std::string, int64_t> links_;             // destination host + port -> link
    std::map<std::string, Outstanding> outstanding_;   // entry -> the run waiting for confirmation
};

class DbSyncProtocol {
public:
    DbSyncProtocol(HostApi& host, const Settings& settings, TableSync& sync)
        : host_(host), settings_(settings), sync_(sync) {}

    // True for every frame whose `cmd` is "dbsync", false for any other.
    bool parse(const Value& link_record, const Value& frame);
    // Applies a batch from a listed peer into a table listed for it; true when applied.
    bool syncdata(const Value& link_record, const Value& frame);
    void syncdataresult(const Value& link_record, const Value& frame);

private:
    HostApi& host_;
    const Settings& settings_;
    TableSync& sync_;
};

}  // namespace vy
