// Image resizing for thumbnails and the gateway's resize test, through libvips.
#include <vips/vips8>

#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/lib/log.h"
#include "host/host.h"

namespace vy {

namespace {

using vips::VImage;

constexpr std::string_view kKeepAll = "keep all";
// Pictures beyond this are refused before their pixels are decoded.
constexpr double kMaxPixels = 100e6;
constexpr double kMaxFactor = 16;

struct ResizeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library starts once per process; its operation cache is off so that a picture
// rewritten under the same name is read again.
void start_vips() {
    static const bool started = [] {
        if (vips_init("vynode") != 0) return false;
        vips_cache_set_max(0);
        return true;
    }();
    if (!started) throw ResizeError("the image library cannot start");
}

std::string lower_extension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return ext;
}

// The loader is chosen by the file's first bytes, never by its name, so that only these
// decoders ever see outside bytes.
VImage open_picture(const std::string& source) {
    std::array<char, 12> head{};
    std::ifstream in(source, std::ios::binary);
    if (!in) throw ResizeError("cannot read the picture");
    in.read(head.data(), head.size());
    std::string_view bytes(head.data(), size_t(in.gcount()));
    auto starts = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
    if (starts("\x89PNG\r\n\x1a\n")) return VImage::pngload(source.c_str());
    if (starts("\xff\xd8\xff")) return VImage::jpegload(source.c_str());
    if (starts("GIF87a") || starts("GIF89a")) return VImage::gifload(source.c_str());
    if (starts("RIFF") && bytes.size() == head.size() && bytes.substr(8, 4) == "WEBP")
        return VImage::webpload(source.c_str());
    if (starts("BM")) return VImage::magickload(source.c_str());
    throw ResizeError("not a PNG, JPEG, GIF, WebP or BMP picture");
}

// Only the header is read here; pixels are decoded when the picture is written.
VImage load_picture(const std::string& source) {
    VImage picture = open_picture(source);
    if (double(picture.width()) * picture.height() > kMaxPixels) throw ResizeError("the picture is too large");
    return picture;
}

void save_picture(const VImage& picture, const std::string& target) {
    std::string ext = lower_extension(target);
    if (ext == "png") {
        picture.pngsave(target.c_str());
    } else if (ext == "jpg" || ext == "jpeg") {
        picture.jpegsave(target.c_str());
    } else if (ext == "gif") {
        picture.gifsave(target.c_str());
    } else if (ext == "webp") {
        picture.webpsave(target.c_str());
    } else if (ext == "bmp") {
        picture.magicksave(target.c_str(), VImage::option()->set("format", "bmp"));
    } else {
        throw ResizeError("cannot write pictures of the type \"" + ext + "\"");
    }
}

Value refusal(std::string reason) { return Value::of({{"result", false}, {"errmsg", std::move(reason)}}); }

template <class Scale>
Value resized(const std::string& source, const std::string& target, Scale scale) {
    try {
        start_vips();
        VImage picture = scale(load_picture(source));
        save_picture(picture, target);
        return Value::of({{"result", true}, {"width", picture.width()}, {"height", picture.height()}});
    } catch (const vips::VError& e) {
        // The library's text names server paths: the console gets it, the caller a summary.
        log_error() << "image_resize " << source << " -> " << target << ": " << e.what();
        vips_error_clear();
        return refusal("the image library cannot convert the picture");
    } catch (const ResizeError& e) {
        return refusal(e.what());
    }
}

}  // namespace

Value Host::image_resize(const std::string& source, const std::string& target, int64_t width, int64_t height,
                         std::string_view mode) {
    if (mode != kKeepAll) return refusal("unknown resize mode \"" + std::string(mode) + "\"");
    if (width < 1 || height < 1 || double(width) * double(height) > kMaxPixels)
        return refusal("the thumbnail size is out of range");
    return resized(source, target, [&](const VImage& picture) {
        return picture.thumbnail_image(int(width), VImage::option()->set("height", int(height)));
    });
}

Value Host::image_resize(const std::string& source, const std::string& target, double factor) {
    if (!std::isfinite(factor) || factor <= 0 || factor > kMaxFactor) return refusal("the resize factor is out of range");
    return resized(source, target, [&](const VImage& picture) {
        if (double(picture.width()) * picture.height() * factor * factor > kMaxPixels)
            throw ResizeError("the resized picture would be too large");
        return picture.resize(factor);
    });
}

}  // namespace vy
