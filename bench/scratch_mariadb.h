// A scratch MariaDB database for a benchmark on the server that scripts/mariadb.sh names in
// VYNODE_TEST_MYSQL_*: created, handed to the benchmark, dropped afterwards (also when it
// throws). Without a server the benchmark is skipped with a line saying so.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/lib/db.h"
#include "core/lib/helpers.h"

namespace bench {

inline void with_scratch_mariadb(const std::string& prefix, const std::function<void(vy::Database&)>& measure) {
    const char* host = std::getenv("VYNODE_TEST_MYSQL_HOST");
    if (!host || !*host) {
        std::printf("mariadb: skipped (VYNODE_TEST_MYSQL_HOST not set)\n");
        return;
    }
    auto env = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
    vy::DatabaseOptions options;
    options.dialect = vy::Dialect::MySql;
    options.server = host;
    options.user = env("VYNODE_TEST_MYSQL_USER");
    options.password = env("VYNODE_TEST_MYSQL_PASSWORD");
    if (!env("VYNODE_TEST_MYSQL_PORT").empty()) options.port = std::stoi(env("VYNODE_TEST_MYSQL_PORT"));
    const std::string name = prefix + vy::vycappid();
    vy::Database server(options);
    vy::DbResult created = server.exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
    if (!created.ok) throw std::runtime_error(created.error);
    options.database = name;
    try {
        vy::Database db(options);
        measure(db);
    } catch (...) {
        server.exec("DROP DATABASE `" + name + "`");
        throw;
    }
    server.exec("DROP DATABASE `" + name + "`");
}

}  // namespace bench
