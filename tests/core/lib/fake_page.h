// An in-memory page for tests: a request given up front, the response kept as written.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lib/page.h"

namespace vy {

struct FakeRequest {
    std::string method = "GET";
    std::string path = "/";
    std::string query;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> body;  // the chunks read() hands out, in order

    // The with_ methods work on temporaries only and return a reference to the same object, so
    // they chain, as in FakeRequest{}.with_method("POST").with_path("/a"). Pass the result on
    // within the same statement; a reference kept to it would dangle.
    FakeRequest&& with_method(std::string v) && { method = std::move(v); return std::move(*this); }
    FakeRequest&& with_path(std::string v) && { path = std::move(v); return std::move(*this); }
    FakeRequest&& with_query(std::string v) && { query = std::move(v); return std::move(*this); }
    FakeRequest&& with_content_type(std::string v) && { content_type = std::move(v); return std::move(*this); }
    FakeRequest&& with_header(std::string name, std::string value) && {
        // Appends without replacing, so a name can occur twice; header() then returns the first.
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
    FakeRequest&& with_body(std::vector<std::string> chunks) && { body = std::move(chunks); return std::move(*this); }
};

class FakePage : public Page {
public:
    // chunks_ is filled by moving the strings out of request_.body, so request_ must stay declared
    // before it: members are initialised in the order of declaration. The emptied strings left
    // behind are then cleared.
    explicit FakePage(FakeRequest request = {})
        : request_(std::move(request)),
          chunks_(std::make_move_iterator(request_.body.begin()), std::make_move_iterator(request_.body.end())) {
        request_.body.clear();
    }

    void write(std::string_view bytes) override { written_.append(bytes); }

    // Chunks are moved out, so a large body is held only once.
    std::optional<std::string> read() override {
        // No value means the end of the body. An empty chunk is still handed out as an empty
        // string, so a reader must not take that for the end.
        if (chunks_.empty()) return std::nullopt;
        std::string chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }

    // The file isn't opened: only its path is noted, with the size of the response so far, so a
    // test can check what was written before it.
    void send_file_body(const std::string& path) override {
        sent_files_.push_back(path);
        written_before_file_ = written_.size();
    }

    const std::string& method() const override { return request_.method; }
    const std::string& path() const override { return request_.path; }
    const std::string& query_string() const override { return request_.query; }
    const std::string& content_type() const override { return request_.content_type; }

    std::optional<std::string> header(std::string_view name) const override {
        for (const auto& [key, value] : request_.headers) {
            if (same_letters(key, name)) return value;
        }
        return std::nullopt;
    }

    const std::string& written() const { return written_; }
    const std::vector<std::string>& sent_files() const { return sent_files_; }
    // How many response bytes had been written when the last file body was sent.
    size_t written_before_file() const { return written_before_file_; }
    size_t chunks_left() const { return chunks_.size(); }

private:
    // Compares header names without regard to ASCII case, so "Host" matches "HOST". Other bytes
    // must be equal as they are, and the result doesn't depend on the locale.
    static bool same_letters(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    }

    FakeRequest request_;
    std::deque<std::string> chunks_;
    std::string written_;
    std::vector<std::string> sent_files_;
    size_t written_before_file_ = 0;
};

}  // namespace vy
