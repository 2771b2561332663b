// Reads arbitrary bytes as a dapp item query; an accepted one gives a statement with one
// placeholder, which, written back as a query, is accepted as the same statement.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/item_query.h"

namespace {

using namespace vy::column;

const std::vector<vy::TableSpec> kTables = {
    {"news", {text("newsid"), text("newscaption"), long_text("newscontent")}, {}, "newsid"},
    {"smscode", {text("sid"), text("code")}, {}, ""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<std::string> statement =
        vy::item_query_statement(std::string_view(reinterpret_cast<const char*>(data), size), kTables);
    if (!statement) return 0;
    size_t mark = statement->find('?');
    if (mark == std::string::npos || statement->find('?', mark + 1) != std::string::npos) __builtin_trap();
    std::string query = *statement;
    query.replace(mark, 1, "%s");
    if (vy::item_query_statement(query, kTables) != statement) __builtin_trap();
    return 0;
}
