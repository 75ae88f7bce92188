#include "core/imap/bodystructure.h"

#include "core/decode.h"
#include "core/imap/flags.h"
#include "core/unicode.h"

#include <algorithm>

namespace pevo_core::imap {

namespace {

using Kind = BodyStructure::Kind;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<uint32_t> read_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

struct Extended {
    std::optional<std::string> charset;
    std::string value;
};

// charset'language'value; fewer than three pieces: all of it is the value.
Extended split_extended(std::string_view text) {
    auto q1 = text.find('\'');
    if (q1 != std::string_view::npos) {
        auto q2 = text.find('\'', q1 + 1);
        if (q2 != std::string_view::npos) {
            Extended e;
            if (q1 > 0) e.charset = std::string(text.substr(0, q1));
            e.value = std::string(text.substr(q2 + 1));
            return e;
        }
    }
    return {std::nullopt, std::string(text)};
}

std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TransferEncoding transfer_encoding_of(std::string_view encoding) {
    std::string e = ascii::lower(unicode::trim_white_space(encoding));
    if (e == "base64") return TransferEncoding::Base64;
    if (e == "quoted-printable") return TransferEncoding::QuotedPrintable;
    return TransferEncoding::None;
}

std::optional<std::string> param_value(const std::optional<BodyParams>& params, std::string_view name) {
    if (!params) return std::nullopt;
    std::string want = ascii::lower(name);
    std::string want_ext = want + "*";
    std::optional<std::string> plain, extended;
    struct Segment {
        uint32_t number;
        bool encoded;
        std::string value;
    };
    std::vector<Segment> segments;
    for (const auto& [n, v] : *params) {
        std::string key = ascii::lower(n);
        if (key == want) {
            plain = v;
        } else if (key == want_ext) {
            extended = v;
        } else if (key.size() > want_ext.size() && key.compare(0, want_ext.size(), want_ext) == 0) {
            std::string_view rest = std::string_view(key).substr(want_ext.size());
            bool encoded = false;
            if (!rest.empty() && rest.back() == '*') {
                encoded = true;
                rest.remove_suffix(1);
            }
            auto num = read_u32(rest);
            if (!num) continue;
            segments.push_back({*num, encoded, v});
        }
    }
    if (extended) {
        auto e = split_extended(*extended);
        return decode::decode_charset(percent_decode(e.value), opt_view(e.charset));
    }
    if (!segments.empty()) {
        std::stable_sort(segments.begin(), segments.end(),
                         [](const Segment& a, const Segment& b) { return a.number < b.number; });
        std::optional<std::string> charset;
        std::string joined;
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto& s = segments[i];
            if (i == 0 && s.encoded) {
                auto e = split_extended(s.value);
                charset = e.charset;
                joined += percent_decode(e.value);
            } else if (s.encoded) {
                joined += percent_decode(s.value);
            } else {
                joined += s.value;
            }
        }
        return decode::decode_charset(joined, opt_view(charset));
    }
    if (plain) return decode::collapse_whitespace(decode::decode_encoded_words(*plain));
    return std::nullopt;
}

std::optional<std::string> content_type_param(const BodyNode& node, std::string_view name) {
    return param_value(node.params, name);
}

std::optional<std::string> disposition_filename(const BodyNode& node) {
    if (!node.disposition) return std::nullopt;
    return param_value(node.disposition->params, "filename");
}

std::optional<TextPartRef> match_text_part(const BodyNode& node, std::string_view section, std::string_view wanted) {
    if (node.kind != Kind::Text || !ascii::iequals(node.subtype, wanted)) return std::nullopt;
    if (node.disposition && ascii::lower(node.disposition->type) == "attachment") return std::nullopt;
    TextPartRef r;
    r.section = std::string(section);
    r.is_html = wanted == "html";
    r.encoding = transfer_encoding_of(node.encoding);
    r.charset = content_type_param(node, "charset");
    return r;
}

std::optional<TextPartRef> find_text_part(const BodyNode& node, std::string_view section, std::string_view wanted) {
    switch (node.kind) {
        case Kind::Message: return std::nullopt;
        case Kind::Basic:
        case Kind::Text: return match_text_part(node, section, wanted);
        case Kind::Multipart:
            for (size_t i = 0; i < node.children.size(); ++i) {
                std::string child = section.empty() ? std::to_string(i + 1)
                                                    : std::string(section) + "." + std::to_string(i + 1);
                if (auto r = find_text_part(node.children[i], child, wanted)) return r;
            }
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TextPartRef> preview_part(const BodyNode& top) {
    if (top.kind != Kind::Multipart) {
        if (auto r = match_text_part(top, "TEXT", "plain")) return r;
        return match_text_part(top, "TEXT", "html");
    }
    // A multipart whose delimiter never appears is listed by the server as
    // one empty text part; its body is then the text the reading pane shows.
    if (top.children.size() == 1 && top.children[0].kind == Kind::Text && top.children[0].octets == 0)
        if (auto boundary = content_type_param(top, "boundary"); boundary && !boundary->empty()) {
            TextPartRef r;
            r.section = "TEXT";
            r.charset = content_type_param(top, "charset");
            r.boundary = std::move(boundary);
            return r;
        }
    if (auto r = find_text_part(top, "", "plain")) return r;
    return find_text_part(top, "", "html");
}

std::optional<std::string> first_text_charset(const BodyNode& node) {
    if (node.kind == Kind::Text) return content_type_param(node, "charset");
    if (node.kind == Kind::Multipart)
        for (const auto& c : node.children)
            if (auto cs = first_text_charset(c)) return cs;
    return std::nullopt;
}

std::optional<std::string> message_charset(const BodyNode& top) {
    if (top.kind == Kind::Text) return content_type_param(top, "charset");
    if (top.kind == Kind::Multipart) return first_text_charset(top);
    return std::nullopt;
}

std::string decode_header_text(std::string_view bytes, const std::optional<std::string>& charset) {
    std::string text = unicode::is_valid_utf8(bytes)
                           ? std::string(bytes)
                           : decode::decode_charset(bytes, charset ? std::string_view(*charset)
                                                                   : std::string_view("windows-1252"));
    return decode::collapse_whitespace(decode::decode_encoded_words(text));
}

std::vector<Address> envelope_addresses(const std::optional<std::vector<EnvelopeAddress>>& list,
                                        const std::optional<std::string>& charset) {
    std::vector<Address> out;
    if (!list) return out;
    for (const auto& a : *list) {
        if (!a.mailbox || !a.host) continue;
        std::string mailbox = unicode::to_valid_utf8(*a.mailbox);
        std::string host = unicode::to_valid_utf8(*a.host);
        Address addr;
        if (!ascii::iequals(mailbox, "missing_mailbox") && !ascii::iequals(host, "missing_domain"))
            addr.email = mailbox + "@" + host;
        if (a.name) {
            std::string n = decode_header_text(*a.name, charset);
            n = std::string(unicode::trim_white_space(decode::trim_quotes(unicode::trim_white_space(n))));
            if (!n.empty()) addr.name = std::move(n);
        }
        if (addr.email.empty() && !addr.name) continue;
        out.push_back(std::move(addr));
    }
    return out;
}

std::string mime_type_of_node(const BodyNode& node) { return ascii::lower(node.type + "/" + node.subtype); }

std::string normalize_param_value(std::string_view value) {
    std::string_view v = unicode::trim_white_space(value);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return ascii::lower(unicode::trim_white_space(v));
}

const BodyNode* resolve_part_id(const BodyNode& top, std::string_view part_id) {
    std::vector<uint32_t> numbers;
    size_t start = 0;
    while (true) {
        auto dot = part_id.find('.', start);
        auto piece = part_id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        auto n = read_u32(piece);
        if (!n || *n == 0) return nullptr;
        numbers.push_back(*n);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const BodyNode* node = &top;
    if (node->kind == Kind::Multipart) {
        if (numbers[0] > node->children.size()) return nullptr;
        node = &node->children[numbers[0] - 1];
    } else if (numbers[0] != 1) {
        return nullptr;
    }
    for (size_t i = 1; i < numbers.size(); ++i) {
        uint32_t n = numbers[i];
        if (node->kind == Kind::Message) {
            if (node->children.empty()) return nullptr;
            node = &node->children[0];
            if (node->kind == Kind::Multipart) {
                if (n > node->children.size()) return nullptr;
                node = &node->children[n - 1];
            } else if (n != 1) {
                return nullptr;
            }
        } else if (node->kind == Kind::Multipart) {
            if (n > node->children.size()) return nullptr;
            node = &node->children[n - 1];
        } else if (n != 1) {
            return nullptr;
        }
    }
    return node;
}

PartInfo describe_part(const BodyNode& node) {
    PartInfo p;
    p.mime_type = mime_type_of_node(node);
    p.filename = disposition_filename(node);
    if (!p.filename) p.filename = content_type_param(node, "name");
    if (node.kind != Kind::Multipart && node.id) {
        std::string_view id = unicode::trim_white_space(*node.id);
        while (!id.empty() && id.front() == '<') id.remove_prefix(1);
        while (!id.empty() && id.back() == '>') id.remove_suffix(1);
        if (!id.empty()) p.content_id = std::string(id);
    }
    p.encoding = node.kind == Kind::Multipart ? TransferEncoding::None : transfer_encoding_of(node.encoding);
    bool image = p.mime_type.size() >= 6 && p.mime_type.compare(0, 6, "image/") == 0;
    p.inline_ = image && ((node.disposition && ascii::iequals(node.disposition->type, "inline")) ||
                          (!node.disposition && p.content_id));
    return p;
}

}  // namespace pevo_core::imap
