/*
 * Runs the 7-Zip tool to pack and unpack folders, and lets a request pack an installed dapp
 * module. pack7z and unpack7z differ only in the arguments they give run_archiver, which puts the
 * program in front and returns the exit status. dapp_7zip checks both request fields before it
 * touches the archive folder or starts the tool.
 */
#include "dapp/archiver.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/log.h"
#include "core/lib/process.h"
#include "core/lib/request_fields.h"
#include "dapp/pkg.h"

namespace vy {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxArchiveName = 255;  // one file name on common file systems

int run_archiver(HostApi& host, const Settings& settings, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), archiver_program(host, settings));
    ProgramRun run = run_program(arguments);
    if (!run.started) log_error() << "archiver not started: " << run.error;
    return run.exit_status;
}

// A name that stays one entry of its folder.
bool bare_file_name(const std::string& name) {
    // The explicit length 3 keeps the NUL in the set of refused characters; without it the string
    // would end before the NUL, and a name holding one would pass.
    return !name.empty() && name.size() <= kMaxArchiveName && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

std::string archiver_program(HostApi& host, const Settings& settings) {
    if (host.os() == "win") return (fs::path(resolve_path(settings, "tools")) / "7z.exe").string();
    return "7za";
}

int pack7z(HostApi& host, const Settings& settings, const std::string& archive, const std::string& source) {
    // The tool's "a" command adds to an archive that already exists, so packing again under the
    // same name keeps entries whose files have since left the source.
    return run_archiver(host, settings, {"a", archive, source});
}

int unpack7z(HostApi& host, const Settings& settings, const std::string& archive, const std::string& folder) {
    // Without "-aoa" the tool would ask before overwriting a file. The folder is joined to "-o" in
    // one argument because the tool accepts no space between them.
    return run_archiver(host, settings, {"x", archive, "-aoa", "-o" + folder});
}

std::string archive_folder(const Settings& settings) {
    std::string folder = resolve_path(settings, "archives");
    // Checked before the folder is created, so a refused location leaves nothing behind on disk.
    if (path_within(resolve_path(settings, settings.text("webserver", "site_root", "")), folder))
        throw std::runtime_error("the archive folder lies inside the web root");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create the archive folder: " + ec.message());
    return folder;
}

Value dapp_7zip(Call& call) {
    const Settings& settings = call.node.settings;
    std::string spath = request_text(call.data["spath"]), zipname = request_text(call.data["zipname"]);
    std::string root = pkg::dapp_root(settings);
    Value modules = pkg::list_local_pkg(root);
    bool installed = false;
    // The list counts from 1. spath must equal a listed folder name exactly, so a longer path such
    // as "name/sub" does not match the module "name".
    for (size_t i = 1; i <= modules.seq_len(); ++i) installed = installed || modules[int64_t(i)].as_text() == spath;
    if (spath.empty() || !installed) throw std::runtime_error("spath names no installed dapp module");
    if (!bare_file_name(zipname)) throw std::runtime_error("zipname must be a bare file name");
    std::string archive = (fs::path(archive_folder(settings)) / zipname).string();
    int status = pack7z(call.node.host, settings, archive, (fs::path(root) / spath).string());
    // A failed run is only logged; the caller gets the same empty answer as after a successful
    // one.
    if (status != 0) log_error() << "archiver exit status " << status << " packing " << spath;
    return Value();
}

}  // namespace vy
