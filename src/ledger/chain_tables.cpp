/*
 * Builds the table requests of the chain database and sends each through chain_request, so the
 * shared reply test judges them all. The general functions take the account, and where one is
 * needed the secret, from the caller; the `vy` forms fill them in from the `dataacount` settings.
 * Reading by SQL takes two requests, because the name the chain stores a table under must be asked
 * for first.
 */
#include "ledger/chain_tables.h"

namespace vy {

namespace {

// The chain expects a list of wrapped names: "message" becomes
// [{"Table":{"TableName":"message"}}].
Value named_table(const std::string& table) { return Value::list({Value::of({{"Table", Value::of({{"TableName", table}})}})}); }

struct ChainField {
    const char* field;
    const char* type;
    int64_t length;  // 0: none
    bool key;        // primary key, not null
    bool zero_default;
};

// The columns of a chain copy of a message; `party` is "tovyid" or "roomid".
Value message_fields(const char* party) {
    // Both message tables share this layout and differ only in the fourth column, which takes the
    // name in `party`: a decimal of length 20 with default 0.
    const ChainField fields[] = {
        {"id", "int", 11, true, false},          {"msgid", "varchar", 40, false, false},
        {"sendvyid", "decimal", 20, false, true}, {party, "decimal", 20, false, true},
        {"message", "text", 0, false, false},     {"type", "int", 16, false, false},
        {"status", "int", 16, false, false},      {"from_user", "text", 0, false, false},
        {"created", "datetime", 0, false, false}, {"updated", "datetime", 0, false, false},
        {"deleted", "datetime", 0, false, false}, {"op", "varchar", 40, false, false},
        {"parent", "varchar", 40, false, false},  {"sendtype", "int", 11, false, false},
    };
    Value list = Value::record();
    for (const ChainField& f : fields) {
        Value field = Value::of({{"field", f.field}, {"type", f.type}});
        // Attributes that do not apply are left out, not sent as 0 or false: "message" gets just
        // its field and type, while "id" gets length 11, PK 1 and NN 1.
        if (f.length > 0) field.set("length", f.length);
        if (f.key) {
            field.set("PK", 1);
            field.set("NN", 1);
        }
        if (f.zero_default) field.set("default", 0);
        list.push(field);
    }
    return list;
}

}  // namespace

// The secret goes beside `tx_json`, not into it, so the transaction itself holds only the public
// address. The address and the secret must belong to the same account.
ChainResult createtable(const Settings& settings, const std::string& secret, const std::string& account,
                        const std::string& table, const Value& fields, bool confidential, int64_t optype) {
    Value tx = Value::of({{"TransactionType", "TableListSet"},
                          {"Account", account},
                          {"Tables", named_table(table)},
                          {"OpType", optype},
                          {"Raw", fields},
                          {"Confidential", confidential}});
    return chain_request(settings, "t_create", Value::of({{"secret", secret}, {"tx_json", tx}}));
}

ChainResult vycreatetable(const Settings& settings, const std::string& table, const Value& fields, bool confidential,
                          int64_t optype) {
    ChainAccount data = chain_account_setting(settings, "dataacount");
    return createtable(settings, data.secret, data.address, table, fields, confidential, optype);
}

ChainResult setuptable(const Settings& settings) {
    ChainResult made = vycreatetable(settings, "message", message_fields("tovyid"), false, kTableCreate);
    // The two tables are separate transactions. A failure here leaves nothing more to send, but a
    // failure of the second leaves "message" created.
    if (!made.ok()) return made;
    return vycreatetable(settings, "roommessage", message_fields("roomid"), false, kTableCreate);
}

// `account` is the one whose secret is sent, `owner` the one the table belongs to; they may
// differ. `optype` and `autofill` are passed on unchecked, and kRowInsert is the operation type
// for plain inserts.
ChainResult tableinsert(const Settings& settings, const std::string& secret, const std::string& account,
                        const std::string& owner, const std::string& table, const Value& rows, int64_t optype,
                        const std::string& autofill) {
    Value tx = Value::of({{"TransactionType", "SQLStatement"},
                          {"Account", account},
                          {"Owner", owner},
                          {"Tables", named_table(table)},
                          {"Raw", rows},
                          {"OpType", optype},
                          {"AutoFillField", autofill}});
    return chain_request(settings, "r_insert", Value::of({{"offline", false}, {"secret", secret}, {"tx_json", tx}}));
}

ChainResult gettablename(const Settings& settings, const std::string& account, const std::string& table) {
    ChainResult found = chain_request(settings, "g_dbname", Value::of({{"account", account}, {"tablename", table}}));
    // On success the text of the reply gives way to the bare name: a `nameInDB` of "AB12" gives
    // "t_AB12". After a failure `data` still holds the failure's text, so test ok() before using
    // it as a name.
    if (found.ok()) found.data = "t_" + found.reply["result"]["nameInDB"].as_text();
    return found;
}

ChainResult vychaingettablename(const Settings& settings, const std::string& table) {
    return gettablename(settings, chain_account_setting(settings, "dataacount").address, table);
}

// A read carries no secret. The condition record is wrapped in a list of one, the form `Raw` takes
// here.
ChainResult gettabledata(const Settings& settings, const std::string& account, const std::string& owner,
                         const std::string& table, const Value& condition) {
    Value tx = Value::of(
        {{"Account", account}, {"Owner", owner}, {"Tables", named_table(table)}, {"Raw", Value::list({condition})}});
    return chain_request(settings, "r_get", Value::of({{"tx_json", tx}}));
}

ChainResult vychaingettabledata(const Settings& settings, const std::string& table, const Value& condition) {
    std::string data = chain_account_setting(settings, "dataacount").address;
    // The data account reads its own tables, so it stands as both account and owner.
    return gettabledata(settings, data, data, table, condition);
}

// The statement goes out as it stands and names no account or owner, so the SQL must already use
// the stored table name.
ChainResult getsqldata(const Settings& settings, const std::string& sql) {
    return chain_request(settings, "r_get_sql_admin", Value::of({{"sql", sql}}));
}

// Fields and condition are joined into the SQL without quoting, so both must be text from the
// program itself. With empty fields, the stored name "t_AB12" and the condition "id > 5", the
// statement is "select * from t_AB12 where id > 5".
ChainResult vychaingetsqldata(const Settings& settings, std::string fields, const std::string& table,
                              std::string_view condition) {
    ChainResult stored = vychaingettablename(settings, table);
    // A failed lookup ends here; its `data` is an error text and must not get into the statement.
    if (!stored.ok()) return stored;
    if (fields.empty()) fields = "*";
    std::string sql = "select " + fields + " from " + stored.data.as_text();
    if (!condition.empty()) sql += " where " + std::string(condition);
    return getsqldata(settings, sql);
}

}  // namespace vy
