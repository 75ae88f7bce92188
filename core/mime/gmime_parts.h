// The MIME module's own pieces over GMime: what its parsers share and the
// steps that turn the parser's objects into parsed parts. Not for use outside
// core/mime.
#pragma once

#include "core/mime/message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace pevo_core::mime {

inline constexpr size_t kMaxDepth = 100;

inline void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct GObjectPtr {
    T* p = nullptr;
    explicit GObjectPtr(T* v) : p(v) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() {
        if (p) g_object_unref(p);
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

inline bool is_lwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool only_lwsp(std::string_view s) { return std::all_of(s.begin(), s.end(), is_lwsp); }

// A parser over bytes it reads in place: the stream neither owns nor copies
// them, so they must outlive every object the parser builds.
struct ParserOver {
    GByteArray view{};
    GObjectPtr<GMimeStream> stream{g_mime_stream_mem_new()};
    GObjectPtr<GMimeParser> parser{nullptr};

    explicit ParserOver(std::string_view bytes) {
        view.data = reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()));
        view.len = static_cast<guint>(bytes.size());
        g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), &view);
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
        parser.p = g_mime_parser_new_with_stream(stream.get());
    }
};

std::vector<ParsedHeader> headers_of(GMimeObject* object);
std::vector<ParsedHeader> top_headers(GMimeMessage* message, GMimeObject* top);

// A content's bytes with its transfer encoding undone by the decoders the
// message list and the single-part fetch use too, so that the reading pane,
// the preview, an attachment's size and its saved file agree on a damaged
// body (base64 texts written one after another, a last group unpadded).
std::string decode_content(std::string_view encoded, GMimeContentEncoding encoding);

std::optional<ContentTypeValue> parse_content_type(const ParsedHeader* h, bool disposition);

// A message read into parts. An enclosed message is one leaf of its parent
// (its parts are never numbered or shown), so of it only its top-level
// headers and its bytes are kept.
std::shared_ptr<ParsedMessage> from_gmime_message(GMimeMessage* message, std::string raw, bool enclosed,
                                                  bool whole = true, std::string_view source = {});
// `whole`: the object's bytes run to the end of the message, so a multipart
// without parts has none because its delimiter never appears, not because
// the reading stopped before them.
// `source`: the bytes the parser reads, as for fill_leaf.
void add_object(ParsedMessage& msg, GMimeObject* object, std::vector<ParsedHeader> headers, size_t slot,
                size_t depth, bool whole, std::string_view source);
// A leaf's body from its content bytes, its transfer encoding already undone.
void fill_leaf(ParsedPart& p, std::string bytes);
// A leaf's body from its content as written. A text is decoded now; a binary
// part whose content lies in `source`, the bytes the message is parsed from
// and then keeps as its `raw`, is kept where it lies (ParsedPart::in_place).
void fill_leaf(ParsedPart& p, std::string_view encoded, GMimeContentEncoding encoding, std::string_view source);

// The multipart boundaries a message declares (each with how often), and
// where it stops being read into parts: the start of the delimiter line
// (RFC 2046 section 5.1.1) that would open part kMaxParts + 1, counted over
// those boundaries; the whole message when it has fewer parts. Cheap enough
// to run before the parser.
struct Extent {
    size_t end = 0;
    size_t opened = 0;      // delimiter lines before `end`
    size_t left_out = 0;    // delimiter lines from `end` on: the parts not read
    size_t first_open = 0;  // where the first of them starts (`end` when none)
    std::unordered_map<std::string_view, size_t> declared;
};
Extent parse_extent(std::string_view raw);

// The start of the first line after the one at or before `from` whose first
// two bytes are "--", as every delimiter line's are, or npos.
size_t next_dash_line(std::string_view raw, size_t from);

// From this many delimiter lines on, the parts of the top-level multipart are
// parsed one at a time: the parser's objects for a part cost kilobytes, and
// with all of them alive at once a message of small parts costs several
// times its size.
inline constexpr size_t kPartsReadOneByOne = 64;

// The top-level parts read one by one (see parts_one_by_one.cpp), or null
// where that reading could differ from the parse of the whole.
std::shared_ptr<ParsedMessage> parse_top_parts_one_by_one(std::string_view raw, const Extent& extent);

}  // namespace pevo_core::mime
