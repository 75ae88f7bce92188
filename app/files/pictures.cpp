/*
 * Reads a picture file into base64 text with a media type taken from its content. read_picture
 * first filters by extension, file kind and reported size, then read_bounded applies the size
 * limit again to the bytes that really arrive. sniff_image_type decides last, so the extension can
 * admit a file but never sets its type.
 */
#include "app/files/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ascii.h"
#include "core/base64.h"
#include "core/unicode.h"

namespace ovelta_lib::pictures {

namespace {

constexpr size_t kSvgProbeBytes = 4096;

CommandError not_a_picture() { return command_error_from_texts("parse", "Not a picture file"); }
CommandError too_large() {
    return command_error_from_texts("tooLarge", "The picture is larger than " +
                                                    std::to_string(kMaxPictureBytes / (1024 * 1024)) + " MB");
}
CommandError io_error(int e) { return command_error_from_io(std::error_code(e, std::system_category())); }

bool begins(std::string_view bytes, std::string_view head) { return bytes.substr(0, head.size()) == head; }

// An SVG is text: after byte-order marks and white space it opens with
// "<svg", or with an XML declaration, comment or doctype and has "<svg" later.
bool looks_like_svg(std::string_view bytes) {
    // The cut at kSvgProbeBytes may split a multi-byte character; the conversion replaces the
    // broken end, so the trimming works on valid text.
    std::string text = pevo_core::unicode::to_valid_utf8(bytes.substr(0, kSvgProbeBytes));
    std::string_view rest = text;
    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    rest = pevo_core::unicode::trim_white_space_start(rest);
    if (rest.starts_with("<svg")) return true;
    if (rest.starts_with("<?xml") || rest.starts_with("<!--") || rest.starts_with("<!DOCTYPE svg"))
        return rest.find("<svg") != std::string_view::npos;
    return false;
}

bool has_picture_extension(const std::filesystem::path& path) {
    std::string name = path.filename().native();
    if (name.empty() || name == "..") return false;
    auto dot = name.rfind('.');
    // A name such as ".png" has its only dot at 0 and counts as having no extension, while
    // "a.b.PNG" gives "PNG" and matches without regard to case.
    if (dot == std::string::npos || dot == 0) return false;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!pevo_core::unicode::is_valid_utf8(ext)) return false;
    for (const auto& known : kPictureExtensions)
        if (pevo_core::ascii::iequals(ext, known)) return true;
    return false;
}

}  // namespace

std::optional<std::string> sniff_image_type(std::string_view b) {
    if (b.size() >= 8 && begins(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (b.size() >= 3 && begins(b, "\xFF\xD8\xFF")) return "image/jpeg";
    if (b.size() >= 6 && (begins(b, "GIF87a") || begins(b, "GIF89a"))) return "image/gif";
    // Other formats, WAV among them, also start with "RIFF", so the four bytes at offset 8 decide;
    // the length field between them is skipped.
    if (b.size() >= 12 && begins(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.size() >= 2 && begins(b, "BM")) return "image/bmp";
    if (looks_like_svg(b)) return "image/svg+xml";
    return std::nullopt;
}

CommandResult<std::string> read_bounded(int fd, size_t size_hint) {
    // One byte past the maximum is enough to tell a file that is too large from one exactly at the
    // limit, without reading the rest.
    const size_t limit = kMaxPictureBytes + 1;
    std::string bytes;
    // A hint of 0 still gets one byte: doubling an empty buffer would never grow it, and a read of
    // length 0 would look like the end of the file.
    bytes.resize(std::min(std::max(size_hint, size_t{1}), limit));
    size_t done = 0;
    while (done < limit) {
        // A full buffer does not prove the end of the file. With a hint of 100 and 100 bytes read,
        // it grows to 200 and the next read returns 0 or the extra bytes.
        if (done == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2));
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return pevo_core::fail(io_error(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    if (done > kMaxPictureBytes) return pevo_core::fail(too_large());
    return bytes;
}

CommandResult<PictureData> read_picture(const std::filesystem::path& path) {
    if (!has_picture_extension(path)) return pevo_core::fail(not_a_picture());
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return pevo_core::fail(io_error(errno));
    // Tested before the open, because opening a FIFO for reading can wait for a writer.
    if (!S_ISREG(st.st_mode)) return pevo_core::fail(not_a_picture());
    if (static_cast<uint64_t>(st.st_size) > kMaxPictureBytes) return pevo_core::fail(too_large());
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pevo_core::fail(io_error(errno));
    // The result is examined only after the close, so a failed read does not leak the descriptor.
    auto bytes = read_bounded(fd, static_cast<size_t>(st.st_size));
    ::close(fd);
    if (!bytes) return pevo_core::fail(std::move(bytes).error());
    auto type = sniff_image_type(*bytes);
    if (!type) return pevo_core::fail(not_a_picture());
    return PictureData{pevo_core::base64::encode(*bytes), std::move(*type)};
}

}  // namespace ovelta_lib::pictures
