/*
 * Turns a message parsed by GMime into a ParsedMessage and reads single dates and addresses from
 * header text. from_gmime_message merges the headers and makes slot 0, then add_object walks the
 * MIME tree and gives each child a slot in one flat vector, linked by index. Leaves go through
 * fill_content to fill_leaf, which stores a decoded body or, for binary content lying inside
 * source, just its position. A slot's headers must be set before its content, because the leaf
 * code takes type, charset and disposition from them.
 */
#include "core/mime/gmime_parts.h"

#include "core/address.h"
#include "core/ascii.h"
#include "core/decode.h"
#include "core/mime/headers.h"
#include "core/unicode.h"

#include <algorithm>
#include <cstdlib>

namespace pevo_core::mime {

namespace {

// Takes ownership of a string allocated by GLib and frees it; null gives an empty string.
std::string gstring(char* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

void append_headers(GMimeObject* object, std::vector<std::pair<gint64, ParsedHeader>>& out) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list) return;
    int n = g_mime_header_list_get_count(list);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* name = g_mime_header_get_name(h);
        const char* raw = g_mime_header_get_raw_value(h);
        // The offset is kept beside each header so that top_headers can merge two lists into
        // message order.
        out.push_back({g_mime_header_get_offset(h), {name ? name : "", raw ? raw : ""}});
    }
}

// Everything a stream gives from its start, read into one string sized up
// front: a large content is held once, not once in a growing buffer and again
// in its copy.
std::string stream_bytes(GMimeStream* in, size_t expected) {
    std::string out;
    // The expected size is only a hint: a wrong one costs a reallocation or some slack, not bytes.
    out.reserve(expected);
    char chunk[16 * 1024];
    // A read may give nothing while a filter holds back a partial group: the
    // end of the stream is what ends the loop.
    while (!g_mime_stream_eos(in)) {
        ssize_t n = g_mime_stream_read(in, chunk, sizeof chunk);
        // A read error ends the loop, and what was read so far is kept as the content.
        if (n < 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    // Decoding can leave the reserve too large: with 1000 bytes reserved and 740 read, 740 + 185 +
    // 64 = 989 is below 1000, so the buffer is trimmed.
    if (out.capacity() > out.size() + out.size() / 4 + 64) out.shrink_to_fit();
    return out;
}

// A leaf from the part's content. The parser's content streams are memory
// streams over the bytes it read, so the encoded text is read where it lies,
// without a copy of its own.
void fill_content(ParsedPart& p, GMimePart* part, std::string_view source) {
    // Wrapper and stream are borrowed from the part and must not be released here; the filter
    // objects below are owned.
    GMimeDataWrapper* w = g_mime_part_get_content(part);
    GMimeStream* in = w ? g_mime_data_wrapper_get_stream(w) : nullptr;
    if (!in) return fill_leaf(p, std::string());
    g_mime_stream_reset(in);
    GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(w);
    gint64 length = g_mime_stream_length(in);
    // GMime gives -1 for a length it cannot tell, which becomes a hint of 0.
    size_t expected = length > 0 ? static_cast<size_t>(length) : 0;
    // Uuencoded text is decoded by GMime's filter, because decode_content would return it
    // unchanged. The bytes reach fill_leaf already decoded.
    if (encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GObjectPtr<GMimeStream> filtered(g_mime_stream_filter_new(in));
        GObjectPtr<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
        return fill_leaf(p, stream_bytes(filtered.get(), expected));
    }
    if (GMIME_IS_STREAM_MEM(in)) {
        GByteArray* buffer = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(in));
        // A negative bound_end means the stream has no set end, so the end of the buffer is used.
        // Bounds 100 and 160 give a view of 60 bytes starting at byte 100.
        gint64 end = in->bound_end < 0 ? static_cast<gint64>(buffer ? buffer->len : 0) : in->bound_end;
        // The bounds are checked against the buffer before a view is made; if they do not fit, the
        // stream is read in the ordinary way below.
        if (buffer && in->bound_start >= 0 && in->bound_start <= end && end <= static_cast<gint64>(buffer->len)) {
            std::string_view encoded(reinterpret_cast<const char*>(buffer->data) + in->bound_start,
                                     static_cast<size_t>(end - in->bound_start));
            return fill_leaf(p, encoded, encoding, source);
        }
    }
    fill_leaf(p, decode_content(stream_bytes(in, expected), encoding));
}

std::optional<TransferEncoding> transfer_encoding(GMimeContentEncoding encoding) {
    switch (encoding) {
        case GMIME_CONTENT_ENCODING_BASE64: return TransferEncoding::Base64;
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: return TransferEncoding::QuotedPrintable;
        // No value stands for uuencode, and fill_leaf takes the empty result as a sign that the
        // content cannot stay in place.
        case GMIME_CONTENT_ENCODING_UUENCODE: return std::nullopt;
        default: return TransferEncoding::None;
    }
}

// A part without a readable Content-Type counts as text, the MIME default. The type is already in
// lower case, so a plain comparison is enough.
bool is_text_leaf(const std::optional<ContentTypeValue>& ct) { return !ct || ct->type == "text"; }

BodyKind binary_kind(const ParsedPart& p) {
    const auto& disp = disposition_of(p);
    // A part without a disposition, or with one other than "inline", is plain Binary.
    return disp && disp->type == "inline" ? BodyKind::InlineBinary : BodyKind::Binary;
}

// The parts of one message, depth first, each multipart's children after it.
size_t count_objects(GMimeObject* top) {
    size_t n = 0;
    // An explicit stack keeps deep nesting off the call stack. An enclosed message counts as one
    // object, since its content goes into a ParsedMessage of its own.
    std::vector<GMimeObject*> stack{top};
    while (!stack.empty()) {
        GMimeObject* o = stack.back();
        stack.pop_back();
        if (!o) continue;
        ++n;
        if (GMIME_IS_MULTIPART(o)) {
            GMimeMultipart* mp = GMIME_MULTIPART(o);
            for (int i = 0, c = g_mime_multipart_get_count(mp); i < c; ++i) stack.push_back(g_mime_multipart_get_part(mp, i));
        }
    }
    return n;
}

}  // namespace

std::vector<ParsedHeader> headers_of(GMimeObject* object) {
    std::vector<std::pair<gint64, ParsedHeader>> all;
    append_headers(object, all);
    std::vector<ParsedHeader> out;
    for (auto& [_, h] : all) out.push_back(std::move(h));
    return out;
}

// GMime keeps a message's Content-* headers with its top MIME part; the
// top-level part of a ParsedMessage has all of them, in message order.
std::vector<ParsedHeader> top_headers(GMimeMessage* message, GMimeObject* top) {
    std::vector<std::pair<gint64, ParsedHeader>> all;
    append_headers(GMIME_OBJECT(message), all);
    if (top) append_headers(top, all);
    // Take Subject at offset 0, Content-Type at 40 and Date at 80: the lists give Subject, Date,
    // Content-Type, and sorting puts Content-Type back in the middle. Being stable, the sort keeps
    // headers with equal offsets in list order, the message's own first.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ParsedHeader> out;
    for (auto& [_, h] : all) out.push_back(std::move(h));
    return out;
}

std::string decode_content(std::string_view encoded, GMimeContentEncoding encoding) {
    switch (encoding) {
        case GMIME_CONTENT_ENCODING_BASE64: return decode::decode_quoted_printable(encoded, TransferEncoding::Base64);
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
            return decode::decode_quoted_printable(encoded, TransferEncoding::QuotedPrintable);
        // Any other encoding, uuencode included, comes back as an unchanged copy.
        default: return std::string(encoded);
    }
}

// Positions stored in the parts count from the start of source, so they have meaning only together
// with those same bytes. An enclosed message gets a single text part with its headers and no body;
// its full text is in raw.
std::shared_ptr<ParsedMessage> from_gmime_message(GMimeMessage* message, std::string raw, bool enclosed, bool whole,
                                                  std::string_view source) {
    auto msg = std::make_shared<ParsedMessage>();
    msg->raw = std::move(raw);
    GMimeObject* top = g_mime_message_get_mime_part(message);
    // The count may exceed what is needed, as add_object makes no slots below kMaxDepth; it only
    // saves reallocations.
    msg->parts.reserve(enclosed || !top ? 1 : count_objects(top));
    msg->parts.emplace_back();
    auto headers = top_headers(message, top);
    if (top && !enclosed) {
        add_object(*msg, top, std::move(headers), 0, 0, whole, source);
    } else {
        msg->parts[0].headers = std::move(headers);
        msg->parts[0].kind = BodyKind::Text;
    }
    return msg;
}

// The slot must already exist. Parts are reached through their index because adding a child may
// move the vector, and a reference held across that would dangle.
void add_object(ParsedMessage& msg, GMimeObject* object, std::vector<ParsedHeader> headers, size_t slot,
                size_t depth, bool whole, std::string_view source) {
    msg.parts[slot].headers = std::move(headers);
    if (GMIME_IS_MULTIPART(object)) {
        msg.parts[slot].kind = BodyKind::Multipart;
        // Deeper than this a multipart is kept without its parts: no real
        // message nests so far, and every walk over the parts stays shallow.
        if (depth >= kMaxDepth) return;
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        int n = g_mime_multipart_get_count(mp);
        if (n == 0 && whole) {
            // A multipart whose delimiter never appears holds its whole body
            // as the text before the first delimiter: that text is shown as
            // plain text, as a body without a boundary would be.
            const char* prologue = g_mime_multipart_get_prologue(mp);
            // A prologue of nothing but white space leaves the part an empty Multipart.
            if (prologue && !only_lwsp(prologue)) {
                ParsedPart& p = msg.parts[slot];
                const std::string* cs = exact_param(content_type_of(p), "charset");
                p.body = decode::decode_charset(prologue, cs ? std::optional<std::string_view>(*cs) : std::nullopt);
                p.kind = BodyKind::Text;
            }
            return;
        }
        for (int i = 0; i < n; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(mp, i);
            // The index is taken before the child's own children are added, so they follow it. A
            // mixed part holding an alternative (text, html) and a PDF gives slots 0 to 4, and
            // slot 0 has the children 1 and 4.
            size_t index = msg.parts.size();
            msg.parts.emplace_back();
            msg.parts[slot].children.push_back(index);
            add_object(msg, child, headers_of(child), index, depth + 1, whole, source);
        }
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        msg.parts[slot].kind = BodyKind::Message;
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) {
            std::string raw = gstring(g_mime_object_to_string(GMIME_OBJECT(inner), nullptr));
            // Passing enclosed as true stops the descent here: messages inside the inner one are
            // not opened. Its raw text is written out anew by GMime.
            msg.parts[slot].message = from_gmime_message(inner, std::move(raw), true);
        }
        return;
    }
    // An object of any other kind keeps its headers and gets no content.
    if (!GMIME_IS_PART(object)) return;
    fill_content(msg.parts[slot], GMIME_PART(object), source);
}

void fill_leaf(ParsedPart& p, std::string bytes) {
    const auto& ct = content_type_of(p);
    if (is_text_leaf(ct)) {
        const std::string* cs = exact_param(ct, "charset");
        p.body = decode::decode_charset(bytes, cs ? std::optional<std::string_view>(*cs) : std::nullopt);
        // Text subtypes other than html, such as text/calendar, are treated as plain text.
        p.kind = ct && ct->subtype == "html" ? BodyKind::Html : BodyKind::Text;
    } else {
        p.body = std::move(bytes);
        p.kind = binary_kind(p);
    }
}

void fill_leaf(ParsedPart& p, std::string_view encoded, GMimeContentEncoding encoding, std::string_view source) {
    auto te = transfer_encoding(encoding);
    // The view must lie wholly within source for an offset to make sense. An empty source turns
    // in-place storage off.
    bool inside = !source.empty() && encoded.data() >= source.data() &&
                  encoded.data() + encoded.size() <= source.data() + source.size();
    // Text is decoded at once because its charset has to be converted as well; the in-place form
    // has no room for that.
    if (!te || !inside || is_text_leaf(content_type_of(p))) return fill_leaf(p, decode_content(encoded, encoding));
    p.kind = binary_kind(p);
    // For content that starts 300 bytes into source and is 76 bytes long, this stores 300 and 76
    // with the encoding and the decoded size. The body stays unfilled, so readers of the part must
    // look at in_place too.
    p.in_place = ParsedPart::InPlace{static_cast<size_t>(encoded.data() - source.data()), encoded.size(), *te,
                                     decode::decoded_size(encoded, *te)};
}

std::optional<std::chrono::sys_seconds> parse_message_date(std::string_view text) {
    // Also needed here and in single_mailbox, since both can be called before any message has been
    // parsed.
    ensure_gmime();
    std::string value(unicode::trim_white_space(text));
    GDateTime* dt = g_mime_utils_header_decode_date(value.c_str());
    if (!dt) return std::nullopt;
    int year = g_date_time_get_year(dt);
    GTimeSpan offset = g_date_time_get_utc_offset(dt);  // microseconds
    // The sign does not matter for the range check. An offset of +05:30 is 330 minutes, and 330 /
    // 60 = 5 passes; 24:00 gives 24 and is refused.
    long offset_minutes = static_cast<long>(std::abs(offset) / G_TIME_SPAN_MINUTE);
    // Unix time is already in UTC, so the offset must not be applied again. It is read before the
    // unref, which may free dt.
    gint64 unix_time = g_date_time_to_unix(dt);
    g_date_time_unref(dt);
    if (year < 1900 || year > 3000 || offset_minutes / 60 > 23) return std::nullopt;
    return std::chrono::sys_seconds{std::chrono::seconds{unix_time}};
}

std::optional<Address> single_mailbox(const std::string& value) {
    ensure_gmime();
    InternetAddressList* list = internet_address_list_parse(nullptr, value.c_str());
    if (!list) return std::nullopt;
    GObjectPtr<InternetAddressList> hold(list);
    // An empty list or several addresses give nothing; a single group is refused by the mailbox
    // check below.
    if (internet_address_list_length(list) != 1) return std::nullopt;
    InternetAddress* ia = internet_address_list_get_address(list, 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) return std::nullopt;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
    // The address and the name belong to the list, so they are copied into strings before hold
    // releases it.
    std::string email(unicode::trim_white_space(addr ? addr : ""));
    if (email.empty() || !address::is_valid_addr_spec(email)) return std::nullopt;
    Address a;
    a.email = email;
    const char* name = internet_address_get_name(ia);
    std::string nm = decode::collapse_whitespace(name ? name : "");
    // A name that is missing or only white space leaves the field unset instead of storing an
    // empty string.
    if (!nm.empty()) a.name = std::move(nm);
    return a;
}

}  // namespace pevo_core::mime
