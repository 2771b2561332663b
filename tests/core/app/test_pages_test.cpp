// The diagnostic pages when their database cannot be reached.
#include <gtest/gtest.h>

#include "core/app/fake_host.h"
#include "core/app/pages.h"
#include "core/lib/db.h"
#include "core/lib/fake_page.h"
#include "core/lib/settings.h"
#include "core/lib/tabletext.h"

namespace vy::test {
namespace {

// Both queries must report a failed database call as data the reader can parse: false at index 1
// and a non-empty error text at index 2.
TEST(TestPagesOnFakeHost, AnErrorIsWrittenAsFalseAndItsTextInRecordNotation) {
    Settings settings{default_settings(), testing::TempDir()};
    FakeHost host;
    DatabaseOptions options;
    options.dialect = Dialect::Sqlite;
    // SQLite creates a missing file but not a missing folder, so opening this path fails.
    options.path = testing::TempDir() + "/no-such-folder/cannot-open.sqlite3";
    Database db(options);
    Node node{settings, host, db};
    for (const char* query : {"a=dbsql", "a=getUserFromDB&u=1"}) {
        FakePage page(FakeRequest().with_path("/dbtest").with_query(query));
        dbtest_page(node, page);
        const std::string& written = page.written();
        // This check stops the test if no header was written, because the next line looks for the
        // blank line after the headers and skips its four characters.
        ASSERT_NE(written.find("Content-Type: text/html"), std::string::npos) << written;
        Parsed shown = tabletext_read(written.substr(written.find("\r\n\r\n") + 4));
        ASSERT_TRUE(shown.ok()) << shown.error << " in " << written;
        EXPECT_EQ(shown.value[1], Value(false)) << query;
        EXPECT_FALSE(shown.value[2].as_text().empty()) << query;
    }
}

}  // namespace
}  // namespace vy::test
