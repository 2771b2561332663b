/*
 * Holds both ends of a file transfer on POSIX descriptors. An offer is turned into text and read
 * back by a pair of functions. An IncomingFile built from an offer goes through accept(), repeated
 * append() calls and finish(); append() fails before the first and after the last, and a finished
 * file can't be accepted again. An OutgoingFile is opened once, then read in chunks from its
 * start.
 */
#include "host/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/lib/tabletext.h"

namespace vy {

std::string safe_base_name(std::string_view name) {
    size_t cut = name.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
    std::string out;
    for (char c : base)
        if (c != '\0') out += c;
    if (out.empty() || out == "." || out == "..") return "file";
    return out;
}

std::string file_offer_text(const FileOffer& offer) {
    return tabletext_write(Value::of({{"filename", offer.filename}, {"size", int64_t(offer.size)}, {"user", offer.user}}));
}

bool read_file_offer(std::string_view text, FileOffer& offer) {
    Parsed parsed = tabletext_read(text);
    if (!parsed.ok()) return false;
    const Value& v = parsed.value;
    // The sign is checked before the cast below, which would turn -1 into a huge size; a refused
    // text leaves `offer` untouched.
    if (!v["filename"].is_text() || !v["size"].is_integer() || v["size"].as_integer() < 0) return false;
    offer.filename = v["filename"].as_text();
    offer.size = uint64_t(v["size"].as_integer());
    offer.user = v["user"].as_text();
    return true;
}

IncomingFile::IncomingFile(const FileOffer& offer, const std::string& folder) : offer_(offer) {
    offer_.filename = safe_base_name(offer.filename);
    path_ = (std::filesystem::path(folder) / offer_.filename).string();
}

IncomingFile::~IncomingFile() {
    if (fd_ >= 0) ::close(fd_);
}

Value IncomingFile::item() const {
    return Value::of({{"filename", offer_.filename},
                      {"size", int64_t(offer_.size)},
                      {"user", offer_.user},
                      {"received", int64_t(received_)},
                      {"path", path_}});
}

std::string IncomingFile::accept() {
    if (fd_ >= 0 || finished_) return "already accepted";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    if (ec) return "cannot create the incoming folder: " + ec.message();
    // O_NOFOLLOW: a symbolic link planted under the incoming folder cannot redirect the write.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return std::string("cannot open the file: ") + std::strerror(errno);
    return {};
}

IncomingFile::Append IncomingFile::append(std::string_view bytes) {
    // The whole block is refused before a byte is written: with 10 offered and 8 received, 3 more
    // fail while 2 fit.
    if (fd_ < 0 || received_ + bytes.size() > offer_.size) return Append::Failed;
    uint64_t before = received_;
    // write() may take only part of the bytes, so the rest is tried again; received_ counts what
    // was written even when a later round fails.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Append::Failed;
        bytes.remove_prefix(size_t(n));
        received_ += uint64_t(n);
    }
    // Compares whole steps before and after: going from 1048000 to 1049000 bytes moves from 0 to 1
    // and gives Progress.
    return received_ / kFileProgressBytes != before / kFileProgressBytes ? Append::Progress : Append::Written;
}

void IncomingFile::finish() {
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    finished_ = true;
}

std::unique_ptr<OutgoingFile> OutgoingFile::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // open() also succeeds on a directory, so the type is checked on the open descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<OutgoingFile>(
        new OutgoingFile(fd, std::filesystem::path(path).filename().string(), uint64_t(st.st_size)));
}

OutgoingFile::~OutgoingFile() { ::close(fd_); }

std::string OutgoingFile::next_chunk() {
    std::string chunk(kFileChunkBytes, '\0');
    ssize_t n;
    do n = ::read(fd_, chunk.data(), chunk.size());
    while (n < 0 && errno == EINTR);
    chunk.resize(n > 0 ? size_t(n) : 0);
    return chunk;
}

}  // namespace vy
