#include "core/mime/headers.h"

#include "core/ascii.h"
#include "core/decode.h"
#include "core/imap/bodystructure.h"
#include "core/mime/gmime_parts.h"
#include "core/unicode.h"

namespace pevo_core::mime {

namespace {

// One mailbox of an address field before its name is decoded.
struct RawMailbox {
    std::string phrase;   // the display name as written, quotes removed
    std::string angle;    // inside <...>
    bool has_angle = false;
    std::string bare;     // an addr-spec written without <...>
    std::string comment;  // the first comment, a name of "addr (Name)"
    bool has_comment = false;
};

// An RFC 5322 address list, leniently: groups give their members, a name with
// an empty <> or no address at all is kept as a name.
std::vector<RawMailbox> split_address_list(std::string_view v) {
    std::vector<RawMailbox> out;
    RawMailbox cur;
    auto finish = [&] {
        out.push_back(std::move(cur));
        cur = RawMailbox{};
    };
    size_t i = 0;
    while (i < v.size()) {
        char c = v[i];
        if (c == '"') {
            std::string q;
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                q += v[i];
            }
            ++i;
            if (!cur.has_angle) {
                cur.phrase += q;
                cur.bare += '"' + q + '"';
            }
        } else if (c == '(') {
            std::string text;
            int depth = 1;
            for (++i; i < v.size() && depth > 0; ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) {
                    text += v[++i];
                    continue;
                }
                if (v[i] == '(') ++depth;
                if (v[i] == ')' && --depth == 0) continue;
                text += v[i];
            }
            if (!cur.has_comment) {
                cur.comment = std::move(text);
                cur.has_comment = true;
            }
            cur.phrase += ' ';
        } else if (c == '<') {
            size_t end = v.find('>', i + 1);
            cur.angle = std::string(v.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            cur.has_angle = true;
            i = end == std::string_view::npos ? v.size() : end + 1;
        } else if (c == ',') {
            finish();
            ++i;
        } else if (c == ':' && !cur.has_angle && cur.bare.find('@') == std::string::npos) {
            cur = RawMailbox{};  // a group's name
            ++i;
        } else if (c == ';') {
            finish();
            ++i;
        } else {
            if (!cur.has_angle) {
                cur.phrase += c;
                cur.bare += c;
            }
            ++i;
        }
    }
    finish();
    return out;
}

std::optional<std::string> charset_param(const ParsedPart& p) {
    const auto& ct = content_type_of(p);
    if (const std::string* cs = exact_param(ct, "charset")) return *cs;
    return std::nullopt;
}

}  // namespace

// RFC 5322 section 2.2.3: unfolding removes the line breaks of a folded
// value and keeps the white space after them, as a server does for ENVELOPE.
std::string unfold(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    // The text between line breaks is copied a run at a time.
    size_t run = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r' && raw[i] != '\n') continue;
        out.append(raw.data() + run, i - run);
        run = i + 1;
    }
    out.append(raw.data() + run, raw.size() - run);
    return out;
}

// Header text through the decoder of the message list (ENVELOPE texts), so a
// subject or a name reads the same in the list and in the reading pane.
std::string header_text(std::string_view raw, const std::optional<std::string>& charset) {
    return imap::decode_header_text(unfold(raw), charset);
}

std::string header_text(const ParsedHeader* h, const std::optional<std::string>& charset) {
    return h ? header_text(h->raw_value, charset) : std::string();
}

// The charset of non-UTF-8 header bytes, chosen as the list chooses it from
// the body structure: the top text part's, or the first a text part of a
// multipart names, depth first, never inside an attached message.
std::optional<std::string> charset_of_message(const ParsedMessage& msg) {
    if (msg.parts.empty()) return std::nullopt;
    const ParsedPart& top = msg.parts[0];
    if (top.kind == BodyKind::Text || top.kind == BodyKind::Html) return charset_param(top);
    if (top.kind != BodyKind::Multipart) return std::nullopt;
    std::vector<size_t> stack(top.children.rbegin(), top.children.rend());
    while (!stack.empty()) {
        size_t i = stack.back();
        stack.pop_back();
        if (i >= msg.parts.size()) continue;
        const ParsedPart& p = msg.parts[i];
        if (p.kind == BodyKind::Text || p.kind == BodyKind::Html) {
            if (auto cs = charset_param(p)) return cs;
        } else if (p.kind == BodyKind::Multipart) {
            stack.insert(stack.end(), p.children.rbegin(), p.children.rend());
        }
    }
    return std::nullopt;
}

std::optional<std::chrono::sys_seconds> header_date(const ParsedHeader* h) {
    if (!h) return std::nullopt;
    return parse_message_date(h->raw_value);
}

std::string clean_content_id(std::string_view text) {
    std::string_view v = unicode::trim_white_space(text);
    while (!v.empty() && v.front() == '<') v.remove_prefix(1);
    while (!v.empty() && v.back() == '>') v.remove_suffix(1);
    return std::string(unicode::trim_white_space(v));
}

std::vector<Address> address_list(const ParsedHeader* header, const std::optional<std::string>& charset) {
    std::vector<Address> out;
    if (!header) return out;
    for (auto& m : split_address_list(unfold(header->raw_value))) {
        Address a;
        std::string name_raw;
        if (m.has_angle) {
            std::string_view addr = unicode::trim_white_space(m.angle);
            // An obsolete source route ("<@relay:ann@example.org>") is not part of the address.
            if (!addr.empty() && addr.front() == '@' && addr.find(':') != std::string_view::npos)
                addr = addr.substr(addr.find(':') + 1);
            a.email = unicode::to_valid_utf8(unicode::trim_white_space(addr));
            name_raw = std::move(m.phrase);
        } else {
            std::string spec;
            for (char c : m.bare)
                if (c != ' ' && c != '\t') spec += c;
            if (spec.find('@') != std::string::npos) {
                a.email = unicode::to_valid_utf8(spec);
                if (m.has_comment) name_raw = std::move(m.comment);
            } else {
                name_raw = std::move(m.phrase);
            }
        }
        std::string n = header_text(name_raw, charset);
        n = std::string(unicode::trim_white_space(decode::trim_quotes(unicode::trim_white_space(n))));
        if (!n.empty()) a.name = std::move(n);
        if (a.email.empty() && !a.name) continue;
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<decode::HeaderPair> header_pairs(const ParsedMessage& msg) {
    std::vector<decode::HeaderPair> out;
    if (msg.parts.empty()) return out;
    for (const auto& h : msg.parts[0].headers) {
        if (!unicode::is_valid_utf8(h.raw_value)) continue;
        out.emplace_back(h.name, decode::collapse_whitespace(h.raw_value));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> attribute_pairs(const ParsedHeader* header) {
    auto ct = parse_content_type(header, false);
    if (!ct) ct = parse_content_type(header, true);
    return ct ? ct->params : std::vector<std::pair<std::string, std::string>>{};
}

std::vector<std::string> message_id_list(const ParsedHeader* header) {
    if (!header) return {};
    auto ids = decode::parse_message_id_list(header->raw_value);
    if (ids.empty()) {
        auto t = unicode::trim_white_space(header->raw_value);
        if (!t.empty()) ids = decode::parse_message_id_list("<" + std::string(t) + ">");
    }
    return ids;
}

}  // namespace pevo_core::mime
