// The node's settings: one nested record read by section and key.
//
// The built-in defaults are overlaid by a site file in TOML. Each top-level key of the site
// file replaces the default entry of that name whole, so a site that sets one key of
// `database` must give every key of `database` it needs.
//
// Settings are loaded once at start-up and only read afterwards; share them by const
// reference between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/value.h"

namespace vy {

constexpr size_t kSettingsMaxBytes = 1024 * 1024;
constexpr size_t kSettingsMaxDepth = 32;
// The site file looked for in the working folder when none is named.
constexpr std::string_view kSiteFileName = "vynode.toml";

// The built-in defaults. Settings with no built-in value are absent.
Value default_settings();

// TOML text to a record: tables become records (in the order of the text), arrays records
// keyed 1..n, dates and times ISO texts. Refuses bad TOML, non-finite floats and nesting
// deeper than kSettingsMaxDepth.
Parsed read_settings_toml(std::string_view text, std::string_view source_name = "");

// A record as TOML text, the inverse of the reader: records keyed 1..n become arrays, other
// records tables; keys that are not texts are written as their decimal text.
std::string write_settings_toml(const Value& tree);

// The defaults with every top-level entry of `site` put in place of the default entry.
Value overlay_site_settings(Value defaults, const Value& site);

struct Settings {
    Value tree;
    std::string workdir;  // absolute; relative paths in settings resolve against it

    const Value& section(std::string_view name) const;
    const Value& get(std::string_view section, std::string_view key) const;
    // A text setting; numbers give their decimal text, anything else the fallback.
    std::string text(std::string_view section, std::string_view key, std::string_view fallback) const;
    // A whole-number setting given as a number or as decimal text (ports come either way).
    int64_t number(std::string_view section, std::string_view key, int64_t fallback) const;
    // Only the boolean true in `transit.enable` makes a front node; the text "true" does not.
    bool is_front_node() const;
    // `vyid` listed in `auth.admins`, both sides compared as numbers.
    bool is_admin(const Value& vyid) const;
    // `opkey` ("module_function") listed in `auth.exempt`: served without a bearer token.
    bool is_exempt(std::string_view opkey) const;
    // The text entries of a list setting, in order; none when it is absent.
    std::vector<std::string> texts(std::string_view section, std::string_view key) const;
    // The front nodes' addresses that `transit.fronts` lists (its text entries).
    std::vector<std::string> front_addresses() const { return texts("transit", "fronts"); }
};

// `path` as is when absolute, else under the working folder.
std::string resolve_path(const Settings& settings, std::string_view path);

// `chainsqlserver.ischainsql` as the settings give it; false when it is absent.
Value getchainsqlstatus(const Settings& settings);

struct SettingsLoad {
    std::optional<Settings> settings;
    std::string source;  // the site file read, empty when running on the defaults
    std::string error;   // why the site file could not be used; empty on success
    bool ok() const { return error.empty(); }
};

// Loads the settings for a node working in `workdir` (empty: the current folder).
// A named `config_path` is taken as given, a relative one against the current folder; it
// must be readable and valid. Without one, `vynode.toml` in the working folder is used when
// it exists (and must then be valid too), else the defaults alone.
SettingsLoad load_settings(const std::optional<std::string>& config_path, const std::string& workdir);

// A copy fit for printing: every secret (keys, passwords, app secrets, at any depth) as "***".
Value masked_for_print(const Value& tree);

// The entries of `record` for which pred(value, key, record) holds, under their own keys.
Value filter(const Value& record,
             const std::function<bool(const Value& value, const Key& key, const Value& record)>& pred);

}  // namespace vy
