#include "core/ascii.h"
#include "core/mime/gmime_parts.h"

#include <array>
#include <iterator>

namespace pevo_core::mime {

namespace {

// Where the bytes of a part that runs from `from` to the delimiter line at
// `line` end: before the line break that belongs to the delimiter, unless the
// part's last line is itself a delimiter of a nested multipart, which the
// parser reads by its own line end as it does inside the whole message.
size_t part_end(std::string_view raw, size_t from, size_t line, const Extent& extent) {
    size_t before = line;
    if (before > from && raw[before - 1] == '\n') --before;
    // The parser takes a CR before that line break as the delimiter's only
    // when the delimiter line itself ends in CRLF; otherwise it is the part's.
    size_t delimiter_lf = raw.find('\n', line);
    bool delimiter_crlf = delimiter_lf != std::string_view::npos && delimiter_lf > line && raw[delimiter_lf - 1] == '\r';
    if (delimiter_crlf && before > from && raw[before - 1] == '\r') --before;
    size_t last = raw.rfind('\n', before == 0 ? 0 : before - 1);
    last = last == std::string_view::npos || last < from ? from : last + 1;
    std::string_view text = raw.substr(last, before - last);
    if (text.starts_with("--")) {
        text.remove_prefix(2);
        while (!text.empty() && is_lwsp(text.back())) text.remove_suffix(1);
        if (extent.declared.count(text) || (text.ends_with("--") && extent.declared.count(text.substr(0, text.size() - 2))))
            return line;
    }
    return before;
}

bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The bytes of a header line that need a closer look: every byte of a part's
// header block is looked up, and most need none.
bool needs_look(char c) {
    static constexpr auto kLook = [] {
        std::array<bool, 256> t{};
        for (int b = 0x80; b < 0x100; ++b) t[static_cast<size_t>(b)] = true;
        t[0] = t['\r'] = t['='] = true;
        return t;
    }();
    return kLook[static_cast<unsigned char>(c)];
}

// The transfer encodings nearly every part names, known without the parser's
// look-up; any other name is left to it.
GMimeContentEncoding encoding_named(std::string_view name) {
    if (ascii::iequals(name, "base64")) return GMIME_CONTENT_ENCODING_BASE64;
    if (ascii::iequals(name, "quoted-printable")) return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    return g_mime_content_encoding_from_string(std::string(name).c_str());
}

// A leaf part of the plainest form read straight from its bytes, as the
// parser reads it but without its objects, which cost far more than such a
// part's few bytes: header lines of a printable name and a colon, ASCII only,
// no encoded words, continuations with text, one empty line before the body;
// at most one Content-Type, which names neither a multipart nor a message, and
// at most one Content-Transfer-Encoding, on one line, that is base64,
// quoted-printable or needs no decoding. Anything else gives false and is
// left to the parser. A header's value is kept as the parser keeps it: the
// bytes after the colon up to and with the line break, continuations
// included; the body runs from after the empty line to the end of the bytes.
// `source` is as for fill_leaf. The headers are gathered in `scratch`, whose
// room serves every part, and the part gets a list of just their number.
// On false `p` may hold some of what was read.
bool read_plain_leaf(std::string_view bytes, ParsedPart& p, std::string_view source,
                     std::vector<ParsedHeader>& scratch) {
    scratch.clear();
    size_t at = 0;
    for (;;) {
        size_t lf = bytes.find('\n', at);
        if (lf == std::string_view::npos) return false;
        std::string_view line = bytes.substr(at, lf - at);
        if (line.empty() || line == "\r") {
            at = lf + 1;
            break;
        }
        for (size_t i = 0; i < line.size(); ++i) {
            if (!needs_look(line[i])) continue;
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c == 0 || c >= 0x80 || (c == '\r' && i + 1 != line.size())) return false;
            if (c == '=' && i + 1 < line.size() && line[i + 1] == '?') return false;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (scratch.empty() || only_lwsp(line)) return false;
            scratch.back().raw_value.append(bytes.substr(at, lf + 1 - at));
        } else {
            size_t colon = line.find(':');
            if (colon == 0 || colon == std::string_view::npos) return false;
            for (size_t i = 0; i < colon; ++i)
                if (line[i] < 33 || line[i] > 126) return false;
            scratch.push_back({std::string(line.substr(0, colon)), std::string(bytes.substr(at + colon + 1, lf - at - colon))});
        }
        at = lf + 1;
    }
    p.headers.assign(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
    const ParsedHeader* type = nullptr;
    const ParsedHeader* encoding = nullptr;
    for (const auto& h : p.headers) {
        if (ascii::iequals(h.name, "Content-Type")) {
            if (type) return false;
            type = &h;
        } else if (ascii::iequals(h.name, "Content-Transfer-Encoding")) {
            if (encoding) return false;
            encoding = &h;
        }
    }
    if (type) {
        const auto& ct = content_type_of(p);
        if (!ct || ct->type == "multipart" || ct->type == "message") return false;
    }
    GMimeContentEncoding enc = GMIME_CONTENT_ENCODING_DEFAULT;
    if (encoding) {
        std::string_view v = encoding->raw_value;
        while (!v.empty() && is_header_space(v.front())) v.remove_prefix(1);
        while (!v.empty() && is_header_space(v.back())) v.remove_suffix(1);
        if (v.find('\n') != std::string_view::npos) return false;
        enc = encoding_named(v);
        if (enc == GMIME_CONTENT_ENCODING_UUENCODE) return false;
    }
    std::string_view content = bytes.substr(at);
    fill_leaf(p, content, enc, source);
    return true;
}

}  // namespace

// The top-level parts read one by one, each from its own bytes, with the
// parser's objects of one part released before the next is parsed. The
// parser finds a delimiter by the boundaries of every multipart it is inside
// (the innermost first), so the top boundary's delimiter lines end every part
// of the top level, however deep; the bytes of a part are those between its
// delimiter line and the line break before the next one (RFC 2046 section
// 5.1.1), or up to `extent.end` for the last. Gives nothing where that
// reading could differ from the parse of the whole: no multipart at the top,
// a digest (whose parts default to message/rfc822), a boundary declared more
// than once or overlapping another, a header block running into the parts,
// or a part the parser refuses on its own.
std::shared_ptr<ParsedMessage> parse_top_parts_one_by_one(std::string_view raw, const Extent& extent) {
    std::string_view head = raw.substr(0, extent.first_open);
    if (head.find("\n\n") == std::string_view::npos && head.find("\n\r\n") == std::string_view::npos) return nullptr;
    ParserOver top_parse(head);
    GMimeMessage* m = g_mime_parser_construct_message(top_parse.parser.get(), nullptr);
    if (!m) return nullptr;
    GObjectPtr<GMimeMessage> hold(m);
    GMimeObject* top = g_mime_message_get_mime_part(m);
    if (!top || !GMIME_IS_MULTIPART(top) || g_mime_multipart_get_count(GMIME_MULTIPART(top)) != 0) return nullptr;
    const char* sub = g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(top));
    if (sub && ascii::iequals(sub, "digest")) return nullptr;
    const char* b = g_mime_multipart_get_boundary(GMIME_MULTIPART(top));
    if (!b || !*b) return nullptr;
    std::string_view boundary(b);
    auto own = extent.declared.find(boundary);
    if (own == extent.declared.end() || own->second != 1) return nullptr;
    for (const auto& [other, _] : extent.declared)
        if (other != boundary && (other.starts_with(boundary) || boundary.starts_with(other))) return nullptr;

    auto msg = from_gmime_message(m, {}, false, false, raw);
    if (msg->parts.size() != 1 || msg->parts[0].kind != BodyKind::Multipart) return nullptr;
    // Start of each part's bytes, and where the part before it ends.
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t line = extent.first_open; line < extent.end; line = next_dash_line(raw, line)) {
        size_t lf = raw.find('\n', line);
        size_t next = lf == std::string_view::npos || lf >= extent.end ? extent.end : lf + 1;
        std::string_view text = raw.substr(line, next - line);
        if (text.size() >= 2 + boundary.size() && text[0] == '-' && text[1] == '-' && text.substr(2, boundary.size()) == boundary) {
            std::string_view rest = text.substr(2 + boundary.size());
            bool close = rest.starts_with("--") && only_lwsp(rest.substr(2));
            if (close || only_lwsp(rest)) {
                if (!spans.empty()) spans.back().second = part_end(raw, spans.back().first, line, extent);
                if (close) break;
                spans.emplace_back(next, extent.end);
            }
        }
    }
    // Room for every part at once: grown in steps, the list of thousands of
    // parts would be moved and its memory touched several times over.
    msg->parts.reserve(msg->parts.size() + spans.size());
    // One parser for every part, set to each part's bytes in turn: making a
    // parser costs more than reading a tiny part with it. The parser keeps
    // its last stream, and that stream this view, until the parser goes.
    GByteArray view{};
    GObjectPtr<GMimeParser> parser(g_mime_parser_new());
    std::vector<ParsedHeader> scratch;
    for (const auto& [from, to] : spans) {
        std::string_view bytes = raw.substr(from, to - from);
        size_t index = msg->parts.size();
        msg->parts.emplace_back();
        msg->parts[0].children.push_back(index);
        if (read_plain_leaf(bytes, msg->parts[index], raw, scratch)) continue;
        msg->parts[index] = ParsedPart{};
        view.data = reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()));
        view.len = static_cast<guint>(bytes.size());
        GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
        g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), &view);
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
        g_mime_parser_init_with_stream(parser.get(), stream.get());
        GMimeObject* child = g_mime_parser_construct_part(parser.get(), nullptr);
        if (!child) return nullptr;
        GObjectPtr<GMimeObject> hold_child(child);
        add_object(*msg, child, headers_of(child), index, 1, extent.end == raw.size(), raw);
    }
    return msg;
}

}  // namespace pevo_core::mime
