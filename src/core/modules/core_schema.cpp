#include "core/modules/core_schema.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/lib/helpers.h"

namespace vy {

namespace {

using namespace column;

constexpr size_t kUuidLength = 36;
// Short enough that a MySQL index compares the whole name.
constexpr size_t kNameLength = 191;


TableSpec sys_parameter() {
    return {"sys_parameter",
            {text("sid", kUuidLength), text("paramname", kNameLength), number("paramtype", "1"), text("paramalias"),
             long_text("paramvalue")},
            {{{"sid"}, true}, {{"paramname"}, true}, {{"paramtype"}}}};
}

TableSpec shorturl() {
    return {"shorturl",
            {text("sid", kUuidLength), text("title"), text("logo"), long_text("content"), text("indexname"),
             text("url"), text("unit"), date_time("createdate"), number("vyid"), number("type")},
            {{{"sid"}, true}, {{"vyid", "createdate"}}}};
}

TableSpec vyreport() {
    return {"vyreport",
            {row_id(), text("rptid", kUuidLength), number("orgid"), number("vyid"), number("rpttype"),
             text("rptfunname", kNameLength), text("rpttitle"), long_text("rptnode"), long_text("rptsql"),
             date_time("createdate"), date_time("editdate"), number("status")},
            {{{"rptid"}, true}, {{"rptfunname"}}, {{"createdate"}}}};
}

TableSpec sys_logs() {
    return {"sys_logs",
            {row_id(), long_text("log"), number("type"), number("vyid"), date_time("createdate"), text("appid", 64),
             text("position")},
            {{{"createdate"}}}};
}

// Who is told of new log rows: each row subscribes a user to logs up to a type, optionally
// of one app and one position.
TableSpec sys_logtovyid() {
    return {"sys_logtovyid",
            {row_id(), number("vyid"), number("type"), text("appid", 64), text("position")},
            {{{"type"}}}};
}

// The mobile push queue: status 0 queued, 1 sent; inum counts the send attempts.
TableSpec pushmsg() {
    return {"pushmsg",
            {text("sid", kUuidLength), long_text("msg"), number("status"), number("inum"), date_time("createdate")},
            {{{"sid"}, true}, {{"status", "inum", "createdate"}}}};
}

// One row per stored upload, keyed by its stored name.
TableSpec serverfiles() {
    return {"serverfiles",
            {row_id(), text("filecode", kNameLength), text("filename", 1024), text("path", kNameLength), number("itype"),
             date_time("savedate"), number("status")},
            {{{"filecode"}, true}}};
}

// The icon a client shows for a file extension; the row of `exttype` 0 serves any other.
TableSpec serverfilesicon() {
    return {"serverfilesicon",
            {row_id(), text("extname", 32), number("exttype"), text("icon"), text("sname")},
            {{{"extname"}, true}, {{"exttype"}}}};
}

struct FileIconSeed {
    const char* extname;
    int exttype;
    const char* icon;
    const char* sname;
};
constexpr FileIconSeed kFileIconSeeds[] = {
    {"", 0, "/img/fileicon/file.png", "file"},
    {"png", 1, "/img/fileicon/image.png", "picture"},
    {"jpg", 1, "/img/fileicon/image.png", "picture"},
    {"jpeg", 1, "/img/fileicon/image.png", "picture"},
    {"gif", 1, "/img/fileicon/image.png", "picture"},
    {"bmp", 1, "/img/fileicon/image.png", "picture"},
    {"webp", 1, "/img/fileicon/image.png", "picture"},
    {"pdf", 2, "/img/fileicon/pdf.png", "PDF document"},
    {"doc", 3, "/img/fileicon/word.png", "text document"},
    {"docx", 3, "/img/fileicon/word.png", "text document"},
    {"xls", 4, "/img/fileicon/excel.png", "spreadsheet"},
    {"xlsx", 4, "/img/fileicon/excel.png", "spreadsheet"},
    {"ppt", 5, "/img/fileicon/ppt.png", "presentation"},
    {"pptx", 5, "/img/fileicon/ppt.png", "presentation"},
    {"txt", 6, "/img/fileicon/text.png", "plain text"},
    {"zip", 7, "/img/fileicon/archive.png", "archive"},
    {"rar", 7, "/img/fileicon/archive.png", "archive"},
    {"7z", 7, "/img/fileicon/archive.png", "archive"},
    {"mp3", 8, "/img/fileicon/audio.png", "sound"},
    {"wav", 8, "/img/fileicon/audio.png", "sound"},
    {"mp4", 9, "/img/fileicon/video.png", "video"},
    {"mov", 9, "/img/fileicon/video.png", "video"},
};

void seed_file_icons(Database& db) {
    const std::string insert =
        insert_ignore(db.dialect()) + " serverfilesicon (extname, exttype, icon, sname) VALUES (?, ?, ?, ?)";
    for (const FileIconSeed& seed : kFileIconSeeds) {
        DbResult seeded = db.exec(insert, {seed.extname, seed.exttype, seed.icon, seed.sname});
        if (!seeded.ok) throw std::runtime_error("cannot seed the file icons: " + seeded.error);
    }
}

// The first values of the id counters: user numbers are the counter times 1000 plus a random
// part, so users start at eight digits; groups and organisations at six.
struct CounterSeed {
    const char* name;
    const char* alias;
    const char* first_value;
};
constexpr CounterSeed kCounterSeeds[] = {
    {"maxvyid", "user number counter", "10000"},
    {"maxroomid", "chat group number counter", "100000"},
    {"maxorgid", "organisation number counter", "100000"},
};

}  // namespace

std::vector<TableSpec> core_tables() {
    return {sys_parameter(), shorturl(), vyreport(), sys_logs(), sys_logtovyid(), pushmsg(), serverfiles(),
            serverfilesicon()};
}

void seed_core_tables(Database& db) {
    const std::string insert = insert_ignore(db.dialect()) +
                               " sys_parameter (sid, paramname, paramtype, paramalias, paramvalue) VALUES (?, ?, 1, ?, ?)";
    for (const CounterSeed& seed : kCounterSeeds) {
        DbResult seeded = db.exec(insert, {vycuuid(), seed.name, seed.alias, seed.first_value});
        if (!seeded.ok) throw std::runtime_error("cannot seed the counter " + std::string(seed.name) + ": " + seeded.error);
    }
    seed_file_icons(db);
}

}  // namespace vy
