// Pictures that the editor wrote into the HTML as "data:" URLs become inline
// parts referenced by "cid:" URLs (RFC 2392). Only src attributes are looked
// at; the rest of the HTML is copied byte for byte.
#include "core/compose.h"

#include "core/ascii.h"
#include "core/compose_mime.h"
#include "core/decode.h"
#include "core/unicode.h"

#include <array>

namespace pevo_core::compose {

namespace {

// The last entry is an alias: read_data_picture accepts "image/jpg" but hands it on as
// "image/jpeg", so both spellings count as the same type when pictures are compared.
constexpr std::array<std::string_view, 6> kPictureTypes = {"image/png", "image/gif", "image/bmp",
                                                           "image/jpeg", "image/webp", "image/jpg"};

// HTML's white space for tags and attributes.
bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A stretch of the scanned HTML kept as offsets rather than as text, because extract_inline_images
// also has to copy what lies between two stretches.
struct Range {
    size_t pos;
    size_t len;
};

// The value ranges (quotes excluded) of every src attribute outside comments.
std::vector<Range> find_src_values(std::string_view html) {
    std::vector<Range> found;
    const size_t n = html.size();
    size_t i = 0;
    while (i < n) {
        if (html[i] != '<') {
            ++i;
            continue;
        }
        // The search for the end starts at the "<" itself, so the short form "<!-->" closes at
        // once. A comment that is never closed takes the rest of the text, and no src is looked
        // for in it.
        if (html.substr(i, 4) == "<!--") {
            size_t end = html.find("-->", i);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        // A "<" without a letter after it, as in "</p>" or "a < b", opens no tag that could carry
        // attributes.
        if (i + 1 >= n || !is_ascii_letter(html[i + 1])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < n && !is_html_space(html[j]) && html[j] != '/' && html[j] != '>') ++j;
        while (j < n) {
            char c = html[j];
            if (is_html_space(c) || c == '/') {
                ++j;
                continue;
            }
            if (c == '>') break;
            size_t name_start = j;
            while (j < n && !is_html_space(html[j]) && html[j] != '/' && html[j] != '=' && html[j] != '>') ++j;
            std::string_view name = html.substr(name_start, j - name_start);
            while (j < n && is_html_space(html[j])) ++j;
            // An attribute without "=", such as "hidden", has no value. The position already
            // stands behind the name, so the loop still advances.
            if (j >= n || html[j] != '=') continue;
            ++j;
            while (j < n && is_html_space(html[j])) ++j;
            size_t value_start, value_end;
            // Inside quotes a ">" or a space belongs to the value. A quote that is never closed
            // makes the value run to the end of the text, which also ends the scan.
            if (j < n && (html[j] == '"' || html[j] == '\'')) {
                value_start = j + 1;
                size_t close = html.find(html[j], value_start);
                value_end = close == std::string_view::npos ? n : close;
                j = close == std::string_view::npos ? n : close + 1;
            } else {
                // Unlike in a name, "/" does not end an unquoted value; media types and base64
                // text both contain it.
                value_start = j;
                while (j < n && !is_html_space(html[j]) && html[j] != '>') ++j;
                value_end = j;
            }
            // The whole name must match, so "data-src" and "srcset" are passed over.
            if (name.size() == 3 && ascii::lower(name) == "src")
                found.push_back({value_start, value_end - value_start});
        }
        i = j;
    }
    return found;
}

struct DataPicture {
    std::string media_type;
    std::string bytes;
};

// A "data:" URL of one of the picture types in base64, decoded; none otherwise.
std::optional<DataPicture> read_data_picture(std::string_view value) {
    value = unicode::trim_white_space(value);
    size_t comma = value.find(',');
    // Fewer than five characters before the comma cannot hold "data:", which the comparison below
    // relies on.
    if (comma == std::string_view::npos || comma < 5) return std::nullopt;
    // Only the head is lowercased, because upper and lower case stand for different values in
    // base64. `rest` and `type` are views into `head`, so it must live until the result is built.
    std::string head = ascii::lower(value.substr(0, comma));
    if (head.compare(0, 5, "data:") != 0) return std::nullopt;
    std::string_view rest = std::string_view(head).substr(5);
    size_t semi = rest.find(';');
    std::string_view type = rest.substr(0, semi);
    bool known = false;
    for (auto t : kPictureTypes) known = known || type == t;
    if (!known) return std::nullopt;
    bool base64 = false;
    // Walks the parameters after the type, so "base64" may come after others:
    // "data:image/png;name=a;base64,..." is accepted.
    while (semi != std::string_view::npos) {
        size_t start = semi + 1;
        semi = rest.find(';', start);
        base64 = base64 || rest.substr(start, semi == std::string_view::npos ? rest.npos : semi - start) == "base64";
    }
    if (!base64) return std::nullopt;
    std::string bytes = decode::decode_base64_lenient(value.substr(comma + 1));
    if (bytes.empty()) return std::nullopt;
    return DataPicture{type == "image/jpg" ? "image/jpeg" : std::string(type), std::move(bytes)};
}

}  // namespace

// Relies on the ranges being ascending and not overlapping, as find_src_values yields them.
// `copied` marks how far the input has been written out. With `<img src="data:...">` the first 10
// characters are copied, the new reference follows, and the closing quote arrives with the next
// copy.
InlineImages extract_inline_images(std::string_view html, std::string_view id_domain) {
    InlineImages result;
    std::vector<Range> values = find_src_values(html);
    result.html.reserve(html.size());
    size_t copied = 0;
    for (const Range& r : values) {
        auto picture = read_data_picture(html.substr(r.pos, r.len));
        // `copied` stays where it is, so the untouched value goes out with the next stretch.
        if (!picture) continue;
        // Points into result.images and is therefore used before the push_back below, which may
        // move the elements.
        const InlineImage* same = nullptr;
        for (const auto& image : result.images)
            if (image.media_type == picture->media_type && image.content == picture->bytes) same = &image;
        std::string content_id;
        if (same) {
            content_id = same->content_id;
        } else {
            InlineImage image;
            image.number = static_cast<unsigned>(result.images.size() + 1);
            image.media_type = std::move(picture->media_type);
            image.content = std::move(picture->bytes);
            image.content_id = "img" + std::to_string(image.number) + "." + mime::random_uuid_hex() + "@" +
                               std::string(id_domain);
            // Taken before the image is moved into the list; afterwards its strings can no longer
            // be relied on.
            content_id = image.content_id;
            result.images.push_back(std::move(image));
        }
        result.html.append(html.substr(copied, r.pos - copied));
        result.html += "cid:";
        result.html += content_id;
        copied = r.pos + r.len;
    }
    // The tail after the last replacement, or the whole HTML when nothing was replaced.
    result.html.append(html.substr(copied));
    return result;
}

}  // namespace pevo_core::compose
