/*
 * Describes four tables as TableSpec values, each with its name, ordered columns and keys, and
 * fills one of them with fixed data type rows. The two dictionary specs are function-local statics
 * handed out by reference, and sync_tables copies them into its list, so both routes give the same
 * columns in the same order. Seeding writes to tsysdatatype, so that table must exist before
 * seed_sync_tables runs.
 */
#include "sync/schema.h"

#include <stdexcept>
#include <string>

namespace vy {

namespace {

using namespace column;

constexpr size_t kLangIdLength = 191;  // a database name or a peer's host
constexpr size_t kNameLength = 64;     // MySQL table and column names
constexpr size_t kShortLength = 40;    // property names and captions, in bytes when filled

struct DataTypeSeed {
    const char* id;
    const char* content;
    int64_t length;
    int64_t decimals;
};
// Rows are matched by id when seeded again, so a changed text or length under an existing id does
// not reach a database that already holds that id.
constexpr DataTypeSeed kDataTypes[] = {
    {"1", "Char", 1, 0},      {"2", "VarChar", 255, 0}, {"3", "numeric", 18, 2},
    {"4", "int", 11, 0},      {"5", "bigint", 20, 0},   {"6", "datetime", 0, 0},
    {"7", "text", 0, 0},      {"8", "longtext", 0, 0},
};

}  // namespace

// A class is found by language and number, or by language and table.
const TableSpec& class_dict_table() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const TableSpec table{
        "tsysclassdict",
        {text("LangID", kLangIdLength), number("ClassID"), number("ClassType"), text("ClassName", 255),
         text("DatasetName", kNameLength), number("IsReadOnly"), text("DefaultOrder", 255), text("ViewsetName", 255),
         number("IsPurview"), number("ClassSort"), number("IsTranDesc"), text("VerNo", 16), number("UsedLevel")},
        {{{"LangID", "ClassID"}, true}, {{"LangID", "DatasetName"}}}};
    return table;
}

const TableSpec& class_prop_dict_table() {
    // The first key extends the class key of class_dict_table by PropID; the second extends its
    // table key by FieldName.
    static const TableSpec table{
        "tsysclasspropdict",
        {text("LangID", kLangIdLength), number("ClassID"), number("PropID"), text("PropName", kShortLength),
         text("DatasetName", kNameLength), text("FieldName", kNameLength), text("FieldType", kNameLength),
         text("PropType", 16), number("DataWidth"), number("DispWidth"), number("DecimalDigits"), number("RefType"),
         number("RefClassID"), number("RefPropID"), number("RefNamePropID"), number("IsStrictRef"),
         text("IDPropType", kNameLength), number("IsPrimaryKey"), number("IsEditable"), number("IsViewable"),
         number("IsRequired"), number("IsMutex"), number("IsUsed"), number("IsForSearch"), number("IsMain"),
         number("DispIndex"), long_text("DefaultValue"), number("IsViewOnly"), number("IsPropOnly"),
         number("IsMainSearch"), number("IsRefable"), long_text("Description"), number("IsPurview"),
         text("RefSearch", 255), number("IsZeroSpc"), number("IsAutoOrder"), text("VerNo", 16),
         text("DefDTName", kNameLength), text("Caption", kShortLength), text("Calculate", 255),
         text("FormatStr", kNameLength)},
        {{{"LangID", "ClassID", "PropID"}, true}, {{"LangID", "DatasetName", "FieldName"}}}};
    return table;
}

std::vector<TableSpec> sync_tables() {
    // The dbsync key leaves out destablename: one source table has a single row per host and port,
    // whatever table it is written to there.
    return {class_dict_table(), class_prop_dict_table(),
            {"tsysdatatype",
             {text("DTypeID", 16), text("DTContent", kNameLength), number("DTLen"), number("DTDec")},
             {{{"DTypeID"}, true}}},
            // One row per replicated source table and destination, written by the sender only.
            {"dbsync",
             {text("sourcetablename", kNameLength), text("destablename", kNameLength), text("deskey", 255),
              text("sip", kLangIdLength), number("iport"), date_time("lastdate")},
             {{{"sourcetablename", "sip", "iport"}, true}}}};
}

void seed_sync_tables(Database& db) {
    // The ignoring insert makes seeding repeatable: a row whose DTypeID is already stored is
    // passed over.
    const std::string insert = insert_ignore(db.dialect()) + " tsysdatatype (DTypeID, DTContent, DTLen, DTDec) VALUES (?, ?, ?, ?)";
    for (const DataTypeSeed& seed : kDataTypes) {
        DbResult seeded = db.exec(insert, {seed.id, seed.content, seed.length, seed.decimals});
        // The first failure stops the loop, so the later seeds are not tried.
        if (!seeded.ok) throw std::runtime_error("cannot seed the data types: " + seeded.error);
    }
}

}  // namespace vy
