// File transfer over a TCP link. The sender offers the file (a record {filename, size,
// user}), the receiver accepts or refuses, then the sender streams the bytes in data frames
// and ends with an end frame. A received file is saved under the incoming folder by its
// base name only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

constexpr size_t kFileChunkBytes = 64 * 1024;
// A progress event is raised each time this many more bytes have come in.
constexpr uint64_t kFileProgressBytes = 1024 * 1024;

// The name a received file is saved under: the last part of `name` after any "/" or "\",
// without NUL bytes; "file" when nothing usable is left ("", "." or "..").
std::string safe_base_name(std::string_view name);

struct FileOffer {
    std::string filename;
    uint64_t size = 0;
    std::string user;
};

std::string file_offer_text(const FileOffer& offer);
// The offer a peer sent; false when the text is not an offer record.
bool read_file_offer(std::string_view text, FileOffer& offer);

// A file offered on a link, then written as its data frames come.
class IncomingFile {
public:
    IncomingFile(const FileOffer& offer, const std::string& folder);
    ~IncomingFile();
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    // {filename, size, user, received, path}
    Value item() const;
    bool accepted() const { return fd_ >= 0; }
    bool finished() const { return finished_; }
    // Creates the folder and opens the file; empty on success, else the reason.
    std::string accept();

    enum class Append { Written, Progress, Failed };
    // Progress when the bytes crossed another kFileProgressBytes; Failed when the file is not
    // open, cannot be written, or would grow past the offered size.
    Append append(std::string_view bytes);
    void finish();

private:
    FileOffer offer_;
    std::string path_;
    uint64_t received_ = 0;
    int fd_ = -1;
    bool finished_ = false;
};

// A file being sent: read chunk by chunk once the receiver accepted it.
class OutgoingFile {
public:
    // Opens `path`; nullptr when it is not a readable regular file.
    static std::unique_ptr<OutgoingFile> open(const std::string& path);
    ~OutgoingFile();
    OutgoingFile(const OutgoingFile&) = delete;
    OutgoingFile& operator=(const OutgoingFile&) = delete;

    const std::string& name() const { return name_; }
    uint64_t size() const { return size_; }
    // The next chunk of at most kFileChunkBytes; empty at the end or on a read error.
    std::string next_chunk();

private:
    OutgoingFile(int fd, std::string name, uint64_t size) : fd_(fd), name_(std::move(name)), size_(size) {}
    int fd_;
    std::string name_;
    uint64_t size_;
};

}  // namespace vy
