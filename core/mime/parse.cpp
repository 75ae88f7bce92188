/*
 * Turns the raw bytes of a message into a ParsedMessage and answers questions about its parts. A
 * scan for delimiter lines runs first and fixes how far the parser may read and whether the
 * top-level parts are taken one by one. The resulting parts sit in one flat vector and refer to
 * each other by index, which the body lists and the IMAP-style numbering both walk. Binary content
 * may stay encoded in `raw`, so a part's bytes are fetched together with its message.
 */
#include "core/ascii.h"
#include "core/decode.h"
#include "core/mime/gmime_parts.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pevo_core::mime {

// The pointer leads into `headers` and is good only while that vector is unchanged.
const ParsedHeader* ParsedPart::header(std::string_view name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (ascii::iequals(it->name, name)) return &*it;
    return nullptr;
}

namespace {

// `at` must not exceed the text's size, or the unsigned subtraction wraps and the length test
// passes wrongly.
bool iequal_at(std::string_view text, size_t at, std::string_view word) {
    return text.size() - at >= word.size() && ascii::iequals(text.substr(at, word.size()), word);
}

// A message with no header block (its first line is already text) is read
// as a receiving program reads it: a text/plain body with no headers.
std::shared_ptr<ParsedMessage> body_only(std::string_view raw) {
    auto msg = std::make_shared<ParsedMessage>();
    msg->parts.emplace_back();
    msg->parts[0].kind = BodyKind::Text;
    msg->parts[0].body = decode::decode_charset(raw, std::nullopt);
    return msg;
}

// The body lists of a message, chosen from multipart/alternative and
// multipart/related as RFC 8621 section 4.1.4 describes.
bool is_inline_media(std::string_view type) {
    return type.substr(0, 6) == "image/" || type.substr(0, 6) == "audio/" || type.substr(0, 6) == "video/";
}

// Appends to both lists in message order, recursing into multiparts. `multipart_type` is the
// subtype of the direct parent, while `in_alternative` stays set for everything below a
// multipart/alternative.
void parse_structure(const ParsedMessage& msg, const std::vector<size_t>& parts, std::string_view multipart_type,
                     bool in_alternative, std::vector<size_t>* html, std::vector<size_t>* text) {
    // The sizes on entry mark which entries this call adds; the fallback after the loop needs
    // them.
    long text_length = text ? static_cast<long>(text->size()) : -1;
    long html_length = html ? static_cast<long>(html->size()) : -1;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] >= msg.parts.size()) continue;
        const auto& part = msg.parts[parts[i]];
        std::string type = mime_type_of_part(part);
        const auto& disp = disposition_of(part);
        const auto& ct = content_type_of(part);
        bool named = exact_param(disp, "filename") || exact_param(ct, "name");
        // The first child may be a body even when it has a file name. A later text must be
        // unnamed, so in multipart/mixed a second text/plain named "notes.txt" is left out while a
        // second image is taken. In multipart/related only the first child qualifies.
        bool is_inline = !(disp && disp->type == "attachment") &&
                         (type == "text/plain" || type == "text/html" || is_inline_media(type)) &&
                         (i == 0 || (multipart_type != "related" && (is_inline_media(type) || !named)));
        if (part.kind == BodyKind::Multipart) {
            std::string sub = ct ? ct->subtype : std::string();
            parse_structure(msg, part.children, sub, in_alternative || sub == "alternative", html, text);
        } else if (is_inline) {
            // Direct children of an alternative go only to the list of their own type, and other
            // types, such as an image, to neither.
            if (multipart_type == "alternative") {
                if (type == "text/plain" && text) text->push_back(parts[i]);
                if (type == "text/html" && html) html->push_back(parts[i]);
                continue;
            }
            auto* t = text;
            auto* h = html;
            // Deeper inside an alternative, say in a related part, a text still goes only to its
            // own list, since its counterpart is a sibling branch. Elsewhere a part goes to both
            // lists.
            if (in_alternative) {
                if (type == "text/plain") h = nullptr;
                if (type == "text/html") t = nullptr;
            }
            if (t) t->push_back(parts[i]);
            if (h) h->push_back(parts[i]);
        }
    }
    // When the alternative fed only one list, its new entries are copied to the other, so neither
    // view lacks a body. With a lone text/html part of index 3, `html` gains 3 and `text` then
    // gets 3 too.
    if (multipart_type == "alternative" && text && html) {
        if (text_length == static_cast<long>(text->size()) && html_length != static_cast<long>(html->size()))
            for (size_t i = static_cast<size_t>(html_length); i < html->size(); ++i) text->push_back((*html)[i]);
        if (html_length == static_cast<long>(html->size()) && text_length != static_cast<long>(text->size()))
            for (size_t i = static_cast<size_t>(text_length); i < text->size(); ++i) html->push_back((*text)[i]);
    }
}

// Only leaves are listed; a multipart just lends its number as a prefix. If the second top-level
// part is a multipart of two leaves, they become "2.1" and "2.2". A skipped child still uses up
// its number.
void number_part(const ParsedMessage& msg, size_t index, const std::string& id, std::vector<PartLeaf>& out) {
    const auto& p = msg.parts[index];
    if (p.kind != BodyKind::Multipart) {
        out.push_back({index, id});
        return;
    }
    for (size_t i = 0; i < p.children.size(); ++i) {
        if (p.children[i] >= msg.parts.size()) continue;
        number_part(msg, p.children[i], id + "." + std::to_string(i + 1), out);
    }
}

}  // namespace

size_t next_dash_line(std::string_view raw, size_t from) {
    const char* d = raw.data();
    const size_t n = raw.size();
    size_t i = from;
#if defined(__SSE2__)
    // Thirty-two bytes at a time: the lines of a message are far more than
    // its delimiter lines, and a call to find each line's end costs more than
    // a short line's bytes.
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 32 <= n; i += 32) {
        __m128i low = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)), lf);
        __m128i high = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 16)), lf);
        if (!_mm_movemask_epi8(_mm_or_si128(low, high))) continue;
        uint32_t breaks = static_cast<uint32_t>(_mm_movemask_epi8(low)) |
                          static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
        // Each set bit is a line break, taken lowest first so that the earliest match wins. Bit 5
        // with `i` at 32 is a break at 37, and its line starts at 38. The dashes may lie beyond
        // these 32 bytes, hence the test against `n`.
        for (; breaks; breaks &= breaks - 1) {
            size_t at = i + static_cast<size_t>(__builtin_ctz(breaks));
            if (at + 2 < n && d[at + 1] == '-' && d[at + 2] == '-') return at + 1;
        }
    }
#endif
    // Covers the last bytes, fewer than 32, or the whole text where SSE2 is not available.
    for (; i + 2 < n; ++i)
        if (d[i] == '\n' && d[i + 1] == '-' && d[i + 2] == '-') return i + 1;
    return std::string_view::npos;
}

Extent parse_extent(std::string_view raw) {
    Extent out;
    // The whole message is searched, not only its top headers, because nested multiparts declare
    // their boundaries further down.
    for (size_t at = 0; (at = raw.find('=', at)) != std::string_view::npos; ++at) {
        size_t name = at;
        while (name > 0 && (raw[name - 1] == ' ' || raw[name - 1] == '\t')) --name;
        // `name` is where the word before "=" ends. In `boundary = "b1"` the sign is at 9 and
        // `name` steps back to 8, so the word is compared from 0; the value then runs from 12 to
        // 14.
        if (name < 8 || !iequal_at(raw, name - 8, "boundary")) continue;
        size_t v = at + 1;
        while (v < raw.size() && (raw[v] == ' ' || raw[v] == '\t')) ++v;
        size_t end;
        if (v < raw.size() && raw[v] == '"') {
            end = raw.find_first_of("\"\r\n", ++v);
        } else {
            end = raw.find_first_of("; \t\r\n", v);
        }
        if (end == std::string_view::npos) end = raw.size();
        // The keys are views into `raw`, so its bytes must stay put while `declared` is in use. An
        // empty value is not recorded.
        if (end > v) ++out.declared[raw.substr(v, end - v)];
    }
    out.end = out.first_open = raw.size();
    if (out.declared.empty()) return out;
    // Only lines that begin with "--" can be delimiter lines.
    const bool first_dashed = raw.size() >= 2 && raw[0] == '-' && raw[1] == '-';
    // The search finds only lines that follow a line break, so a delimiter on the very first line
    // is tested separately.
    for (size_t line = first_dashed ? 0 : next_dash_line(raw, 0); line != std::string_view::npos;
         line = next_dash_line(raw, line)) {
        size_t lf = raw.find('\n', line);
        size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
        // A closing line "--b1--" leaves "b1--", which does not match the boundary "b1" and so
        // does not count as opening a part.
        std::string_view rest = raw.substr(line + 2, next - line - 2);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
            rest.remove_suffix(1);
        if (out.declared.count(rest)) {
            // `opened` stops at kMaxParts. The next delimiter fixes `end`, and it and all later
            // ones only add to `left_out`.
            if (out.opened == kMaxParts) {
                if (out.left_out++ == 0) out.end = line;
            } else if (out.opened++ == 0) {
                out.first_open = line;
            }
        }
    }
    if (out.first_open > out.end) out.first_open = out.end;
    return out;
}

std::optional<ParsedMessage> parse_taking(std::string raw) {
    ensure_gmime();
    const Extent extent = parse_extent(raw);
    std::shared_ptr<ParsedMessage> msg;
    // A null result means that reading does not apply, and the whole is parsed below instead.
    if (extent.opened >= kPartsReadOneByOne) msg = parse_top_parts_one_by_one(raw, extent);
    if (!msg) {
        // The parser reads `raw` in place, so `raw` must not be moved or changed before this block
        // ends.
        ParserOver whole(std::string_view(raw).substr(0, extent.end));
        GMimeMessage* m = g_mime_parser_construct_message(whole.parser.get(), nullptr);
        if (m) {
            GObjectPtr<GMimeMessage> hold(m);
            msg = from_gmime_message(m, {}, false, extent.end == raw.size(), raw);
        } else {
            msg = body_only(raw);
        }
    }
    // Every part has been read and the parser's objects are gone: the bytes
    // can move now (a short string's bytes move with it).
    msg->raw = std::move(raw);
    msg->parts_left_out = extent.left_out;
    // The top part is treated as the only child of a multipart/mixed. Being first, a single text
    // body is shown even if it carries a name.
    std::vector<size_t> top{0};
    parse_structure(*msg, top, "mixed", false, &msg->html_body, &msg->text_body);
    return std::move(*msg);
}

std::optional<ParsedMessage> parse_message(std::string_view raw) { return parse_taking(std::string(raw)); }

// A top-level multipart has no number itself and its children count from 1; a message of any other
// kind is the single part "1".
std::vector<PartLeaf> number_parsed_parts(const ParsedMessage& msg) {
    std::vector<PartLeaf> out;
    if (msg.parts.empty()) return out;
    const auto& top = msg.parts[0];
    if (top.kind != BodyKind::Multipart) {
        out.push_back({0, "1"});
        return out;
    }
    for (size_t i = 0; i < top.children.size(); ++i) {
        if (top.children[i] >= msg.parts.size()) continue;
        number_part(msg, top.children[i], std::to_string(i + 1), out);
    }
    return out;
}

std::string part_bytes(const ParsedMessage& message, const ParsedPart& part) {
    if (!part.in_place) return part.body;
    const auto& at = *part.in_place;
    // The offset counts from the start of `raw`, so it survives the move of the string but fits
    // only the message the part belongs to.
    return decode::decode_quoted_printable(std::string_view(message.raw).substr(at.offset, at.length), at.encoding);
}

size_t part_size(const ParsedPart& part) { return part.in_place ? part.in_place->size : part.body.size(); }

std::string mime_type_of_part(const ParsedPart& part) {
    const auto& ct = content_type_of(part);
    // A multipart read as text, its delimiter never found, is that text.
    if (ct && ct->type == "multipart" && part.kind == BodyKind::Text) return "text/plain";
    if (ct) {
        // A bare type such as "text" is returned without a slash and so matches none of the types
        // the body lists accept.
        if (ct->subtype.empty()) return ct->type;
        // Built in one step: for each of thousands of parts, a type is asked
        // for more than once.
        std::string out;
        out.reserve(ct->type.size() + 1 + ct->subtype.size());
        out.append(ct->type).append(1, '/').append(ct->subtype);
        return out;
    }
    // Without a readable Content-Type the kind decides; both binary kinds and a multipart fall to
    // the default.
    switch (part.kind) {
        case BodyKind::Text: return "text/plain";
        case BodyKind::Html: return "text/html";
        case BodyKind::Message: return "message/rfc822";
        default: return "application/octet-stream";
    }
}

}  // namespace pevo_core::mime
