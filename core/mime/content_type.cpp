#include "core/ascii.h"
#include "core/mime/gmime_parts.h"
#include "core/unicode.h"

#include <array>

namespace pevo_core::mime {

bool is_token_char(char c) {
    // RFC 2045 section 5.1: any ASCII printable except SPACE and tspecials.
    // A table: every byte of a part's Content-Type is looked up.
    static constexpr auto kToken = [] {
        std::array<bool, 256> t{};
        for (int b = 0x21; b < 0x7F; ++b) t[static_cast<size_t>(b)] = true;
        for (char special : std::string_view("()<>@,;:\\\"/[]?=")) t[static_cast<unsigned char>(special)] = false;
        return t;
    }();
    return kToken[static_cast<unsigned char>(c)];
}

namespace {

using ContentType = ContentTypeValue;

void add_params(ContentType& ct, GMimeParamList* params) {
    int n = params ? g_mime_param_list_length(params) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeParam* p = g_mime_param_list_get_parameter_at(params, i);
        const char* name = g_mime_param_get_name(p);
        const char* value = g_mime_param_get_value(p);
        ct.params.emplace_back(name ? name : "", value ? value : "");
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A value of the plainest form read as the parser reads it, without its
// objects (which cost more than a small part's bytes): one line of ASCII,
// a type token (and for a Content-Type a subtype token), then parameters of
// a token name, "=", and a token or a quoted string without escapes, each
// name once. Comments, escapes, encoded words, RFC 2231 forms and anything
// else give false and are left to the parser.
bool read_plain_content_type(std::string_view raw, bool disposition, ContentType& out) {
    while (!raw.empty() && (is_blank(raw.front()) || raw.front() == '\r' || raw.front() == '\n')) raw.remove_prefix(1);
    while (!raw.empty() && (is_blank(raw.back()) || raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    // Bytes that end the plain reading, and "=" that may open an encoded
    // word: one look-up for each byte of the value.
    static constexpr auto kLook = [] {
        std::array<bool, 256> t{};
        for (int b = 0; b < 32; ++b) t[static_cast<size_t>(b)] = b != '\t';
        for (int b = 127; b < 256; ++b) t[static_cast<size_t>(b)] = true;
        for (char c : std::string_view("(\\*%=")) t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (!kLook[static_cast<unsigned char>(raw[i])]) continue;
        if (raw[i] != '=') return false;
        if (i + 1 < raw.size() && raw[i + 1] == '?') return false;
    }
    size_t at = 0;
    auto token = [&](std::string_view& t) {
        size_t start = at;
        while (at < raw.size() && is_token_char(raw[at])) ++at;
        t = raw.substr(start, at - start);
        return !t.empty();
    };
    auto skip_blanks = [&] {
        while (at < raw.size() && is_blank(raw[at])) ++at;
    };
    std::string_view type, subtype;
    if (!token(type)) return false;
    if (!disposition) {
        if (at >= raw.size() || raw[at] != '/') return false;
        ++at;
        if (!token(subtype)) return false;
    }
    ContentType ct;
    ct.type = ascii::lower(type);
    ct.subtype = ascii::lower(subtype);
    skip_blanks();
    while (at < raw.size()) {
        if (raw[at] != ';') return false;
        ++at;
        skip_blanks();
        if (at >= raw.size()) break;
        std::string_view name, value;
        if (!token(name)) return false;
        skip_blanks();
        if (at >= raw.size() || raw[at] != '=') return false;
        ++at;
        skip_blanks();
        if (at < raw.size() && raw[at] == '"') {
            size_t close = raw.find('"', at + 1);
            if (close == std::string_view::npos) return false;
            value = raw.substr(at + 1, close - at - 1);
            at = close + 1;
        } else if (!token(value)) {
            return false;
        }
        for (const auto& [n, _] : ct.params)
            if (ascii::iequals(n, name)) return false;
        ct.params.emplace_back(std::string(name), std::string(value));
        skip_blanks();
    }
    ct.plain = true;
    out = std::move(ct);
    return true;
}

}  // namespace

std::optional<ContentType> parse_content_type(const ParsedHeader* h, bool disposition) {
    if (!h) return std::nullopt;
    ContentType ct;
    if (read_plain_content_type(h->raw_value, disposition, ct)) return ct;
    if (disposition) {
        GMimeContentDisposition* d = g_mime_content_disposition_parse(nullptr, h->raw_value.c_str());
        if (!d) return std::nullopt;
        GObjectPtr<GMimeContentDisposition> hold(d);
        const char* t = g_mime_content_disposition_get_disposition(d);
        ct.type = ascii::lower(unicode::trim_white_space(t ? t : ""));
        add_params(ct, g_mime_content_disposition_get_parameters(d));
        return ct;
    }
    GMimeContentType* c = g_mime_content_type_parse(nullptr, h->raw_value.c_str());
    if (!c) return std::nullopt;
    GObjectPtr<GMimeContentType> hold(c);
    const char* t = g_mime_content_type_get_media_type(c);
    const char* s = g_mime_content_type_get_media_subtype(c);
    // The type reaches the interface: 8-bit bytes in it must not make bad UTF-8.
    ct.type = unicode::to_valid_utf8(ascii::lower(t ? t : ""));
    ct.subtype = unicode::to_valid_utf8(ascii::lower(s ? s : ""));
    if (ct.type.empty()) return std::nullopt;
    add_params(ct, g_mime_content_type_get_parameters(c));
    return ct;
}

const std::optional<ContentType>& content_type_of(const ParsedPart& part) {
    if (!part.content_type_read) part.content_type_read = parse_content_type(part.header("Content-Type"), false);
    return *part.content_type_read;
}

const std::optional<ContentType>& disposition_of(const ParsedPart& part) {
    if (!part.disposition_read) part.disposition_read = parse_content_type(part.header("Content-Disposition"), true);
    return *part.disposition_read;
}

const std::string* exact_param(const std::optional<ContentType>& ct, std::string_view name) {
    if (!ct) return nullptr;
    for (const auto& [n, v] : ct->params)
        if (n == name) return &v;
    return nullptr;
}

}  // namespace pevo_core::mime
