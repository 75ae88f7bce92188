/*
 * Builds outgoing mail as raw message text: the header fields, then a body nested from plain text,
 * HTML, inline pictures and attachments. Drafts start with a fresh message id, which goes into
 * both the text and the returned draft, and whose domain is also passed on when pictures are
 * pulled out of the HTML. Input that can fail, namely the send time and the attachments, is
 * handled before any output is written, so a failure yields an error and no partial message. The
 * rest converts between UTC instants and the RFC 3339 and RFC 5322 date forms, and deletes a named
 * field from finished text.
 */
#include "core/compose.h"

#include "core/base64.h"
#include "core/compose_mime.h"
#include "core/decode.h"
#include "core/html_text.h"
#include "core/unicode.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace pevo_core::compose {

namespace {

constexpr std::string_view kDefaultMediaType = "application/octet-stream";
constexpr std::string_view kDefaultAttachmentName = "attachment";
// Marks where the payload of a data URL starts: in "data:image/png;base64,AAAA" all that follows
// this marker is the content.
constexpr std::string_view kDataUrlBase64 = "base64,";

// Indexed by weekday::c_encoding(), where Sunday is 0, so the order must stay. The names are fixed
// English, as RFC 5322 requires, and do not depend on the locale.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by month number minus one, since std::chrono::month counts from 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trim(std::string_view s) { return unicode::trim_white_space(s); }
bool is_blank(std::string_view s) { return trim(s).empty(); }

// Decides which form an attachment name takes in the headers. The loop variable has to be unsigned
// char: where plain char is signed, bytes from 0x80 up would be negative and the test would never
// match.
bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The sign does not count towards the width: -5 at width 4 becomes "-0005". A value with more
// digits than the width is written whole, not cut.
void append_padded(std::string& out, long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
    out += digits;
}

// One instant split into its UTC calendar date, time of day and weekday.
struct Civil {
    std::chrono::year_month_day ymd;
    std::chrono::hh_mm_ss<std::chrono::seconds> hms;
    std::chrono::weekday wd;
};

// Floor, not a truncating cast, keeps the time of day non-negative before 1970: one second before
// the epoch gives day -1 and 86399 seconds, which is 1969-12-31 23:59:59.
Civil civil(std::chrono::sys_seconds t) {
    auto day = std::chrono::floor<std::chrono::days>(t);
    return {std::chrono::year_month_day{day}, std::chrono::hh_mm_ss<std::chrono::seconds>{t - day},
            std::chrono::weekday{day}};
}

// Fixed-width unsigned decimal at `pos`; advances past it.
bool read_digits(std::string_view s, size_t& pos, size_t count, int& value) {
    // On either failure pos stays where it was, though value may already hold some of the digits,
    // so callers use it only after success.
    if (pos + count > s.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// Moves past the character only on a match, which lets the parser chain these calls with || and
// stop at the first mismatch.
bool read_char(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// A recipient without an address (a blank row of the form) is left out: an
// empty element is no mailbox (RFC 5322 section 3.4).
std::string address_list(const std::vector<Address>& list) {
    std::string out;
    for (const auto& a : list) {
        if (is_blank(a.email)) continue;
        // The separator depends on the output so far, not on the list index, so a skipped blank
        // row at the start leaves no leading comma.
        if (!out.empty()) out += ", ";
        out += header_mailbox(a);
    }
    return out;
}

// RFC 2231 extended value of a parameter: UTF-8 bytes percent-encoded, cut into
// numbered sections so that no header line grows past what folding can keep legal.
std::string rfc2231_parameter(std::string_view name, std::string_view value) {
    constexpr size_t kSection = 60;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> sections(1);
    for (unsigned char c : value) {
        // These are the characters RFC 2231 lets stand unescaped in an extended value; every other
        // byte becomes % and two hex digits, so "é.txt" in UTF-8 turns into %C3%A9.txt.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '#' || c == '$' ||
                     c == '&' || c == '+' || c == '^' || c == '`' || c == '{' || c == '}' || c == '|';
        std::string piece = plain ? std::string(1, static_cast<char>(c))
                                  : std::string{'%', kHex[c >> 4], kHex[c & 15]};
        // A piece goes in whole, so an escape is never split: with 58 characters in the section, a
        // three-character escape would make 61 and opens a new one. The bytes of one multi-byte
        // character may still land in two sections, so a reader has to join them before decoding
        // UTF-8.
        if (sections.back().size() + piece.size() > kSection) sections.emplace_back();
        sections.back() += piece;
    }
    std::string out;
    // A value that fits one section takes the unnumbered form, name*=UTF-8''value. Otherwise the
    // sections become name*0*=, name*1*= and so on, and only the first carries the charset prefix.
    if (sections.size() == 1) return std::string(name) + "*=UTF-8''" + sections[0];
    for (size_t i = 0; i < sections.size(); ++i) {
        if (i) out += "; ";
        out += std::string(name) + "*" + std::to_string(i) + "*=" + (i == 0 ? "UTF-8''" : "") + sections[i];
    }
    return out;
}

// Reads the whole file into memory as raw bytes; an empty file gives an empty string, not an
// error.
Result<std::string> read_file(const std::string& path) {
    auto fail_with = [&](int err) {
        return fail(parse_error("cannot read attachment " + path + ": " +
                                std::error_code(err, std::generic_category()).message()));
    };
    // Cleared first so that a later error code comes from these calls and not from something
    // earlier; if a read fails without setting errno, EIO is reported instead.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return fail_with(errno);
    std::string data;
    std::array<char, 64 * 1024> buf{};
    while (true) {
        size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
        data.append(buf.data(), n);
        // fread returns less than asked only at end of file or on error, and ferror tells the two
        // apart. A file that is an exact multiple of the buffer size ends with one extra read of
        // zero bytes.
        if (n < buf.size()) {
            if (std::ferror(f.get())) return fail_with(errno ? errno : EIO);
            break;
        }
    }
    return data;
}

// A non-blank path wins over inline data when both are given; a blank path counts as absent.
// Having neither is an error.
Result<mime::Part> attachment_part(const OutgoingAttachment& a) {
    std::string bytes;
    if (a.path && !is_blank(*a.path)) {
        auto data = read_file(*a.path);
        if (!data) return fail(data.error());
        bytes = std::move(*data);
    } else if (a.data_base64) {
        std::string_view text = *a.data_base64;
        // Only an exact lower-case "data:" head is a data URL; anything else is plain base64.
        if (text.substr(0, 5) == "data:") {
            // Everything up to and including the marker is cut off, so
            // "data:text/plain;base64,SGk=" leaves "SGk=" to decode.
            size_t at = text.find(kDataUrlBase64);
            if (at != std::string_view::npos && at >= 5) text.remove_prefix(at + kDataUrlBase64.size());
        }
        bytes = decode::decode_base64_lenient(text);
    } else {
        return fail(parse_error("attachment \"" + a.filename + "\" has neither path nor dataBase64"));
    }

    std::string media(trim(a.mime_type));
    if (media.empty()) media = kDefaultMediaType;
    std::string name(trim(a.filename));
    if (name.empty()) name = kDefaultAttachmentName;

    std::string type = mime::no_controls(media) + "; name=";
    std::string disposition = "attachment; ";
    if (is_ascii(name)) {
        type += mime::quoted(mime::no_controls(name));
        disposition += "filename=" + mime::quoted(mime::no_controls(name));
    } else {
        // A non-ASCII name is written twice in different forms: as an RFC 2047 encoded word here
        // and as an RFC 2231 parameter in the disposition. A mail reader that understands only one
        // of them still finds the name.
        type += "\"=?UTF-8?B?" + base64::encode(name) + "?=\"";
        disposition += rfc2231_parameter("filename", name);
    }
    mime::Part part = mime::binary_part(std::move(type), bytes);
    part.headers.emplace_back("Content-Disposition", std::move(disposition));
    return part;
}

mime::Part picture_part(const InlineImage& image) {
    // Without a slash find returns npos, and npos + 1 wraps to 0, so the whole media type serves
    // as the subtype. For "image/jpeg" with number 2 the name becomes image2.jpg.
    std::string_view sub = std::string_view(image.media_type).substr(image.media_type.find('/') + 1);
    std::string ext = sub == "jpeg" ? "jpg" : std::string(sub);
    std::string name = "image" + std::to_string(image.number) + "." + ext;
    mime::Part part = mime::binary_part(image.media_type + "; name=" + mime::quoted(name), image.content);
    part.headers.emplace_back("Content-Disposition", "inline; filename=" + mime::quoted(name));
    part.headers.emplace_back("Content-ID", "<" + mime::no_controls(image.content_id) + ">");
    return part;
}

}  // namespace

// Returns the id without angle brackets; whoever writes it into a header adds them. The domain is
// what follows the last @ of the address, or the fallback if there is no @ or nothing but blanks
// after it.
std::string new_message_id(std::string_view address) {
    std::string domain;
    size_t at = address.rfind('@');
    if (at != std::string_view::npos) domain = trim(address.substr(at + 1));
    if (domain.empty()) domain = kFallbackIdDomain;
    return mime::random_uuid_hex() + "@" + domain;
}

// Expects the bare form that new_message_id returns; a closing bracket would end up in the domain.
std::string message_id_domain(std::string_view message_id) {
    size_t at = message_id.rfind('@');
    if (at == std::string_view::npos) return std::string(kFallbackIdDomain);
    return std::string(message_id.substr(at + 1));
}

// Gives the bare address when the name is missing or blank, otherwise the name as a phrase
// followed by the address in angle brackets.
std::string header_mailbox(const Address& address) {
    std::string email = mime::no_controls(trim(address.email));
    if (!address.name || is_blank(*address.name)) return email;
    return mime::phrase_value(trim(*address.name)) + " <" + email + ">";
}

// Removes each occurrence of the field from the header block, ignoring ASCII case, and copies the
// body untouched. Lines must end in CRLF.
std::string remove_header(std::string_view raw, std::string_view field_name) {
    size_t end = raw.size() < 4 ? std::string_view::npos : raw.find("\r\n\r\n");
    // The block includes the CRLF that ends its last field but not the blank line. In "A: 1\r\nB:
    // 2\r\n\r\nbody" the match is at 10 and the block ends at 12, so the separator survives even
    // if every field goes. With no blank line, all the text is treated as header.
    size_t block_end = end == std::string_view::npos ? raw.size() : end + 2;
    std::string out;
    out.reserve(raw.size());
    bool dropping = false;
    size_t pos = 0;
    while (pos < block_end) {
        size_t crlf = raw.find("\r\n", pos);
        size_t line_end = (crlf == std::string_view::npos || crlf + 2 > block_end) ? block_end : crlf + 2;
        std::string_view line = raw.substr(pos, line_end - pos);
        // A line starting with a space or tab is a folded continuation and shares the fate of the
        // field above it, so dropping changes only at a new field.
        if (!(line[0] == ' ' || line[0] == '\t')) {
            // The colon must come right after the name, so removing "Bcc" leaves a field such as
            // "Bcc-Note:" alone.
            dropping = line.size() > field_name.size() && line[field_name.size()] == ':';
            for (size_t i = 0; dropping && i < field_name.size(); ++i) {
                auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
                if (lower(line[i]) != lower(field_name[i])) dropping = false;
            }
        }
        if (!dropping) out += line;
        pos = line_end;
    }
    out += raw.substr(block_end);
    return out;
}

std::string to_rfc3339(std::chrono::sys_seconds utc) {
    Civil c = civil(utc);
    std::string out;
    out.reserve(20);
    append_padded(out, static_cast<int>(c.ymd.year()), 4);
    out += '-';
    append_padded(out, static_cast<unsigned>(c.ymd.month()), 2);
    out += '-';
    append_padded(out, static_cast<unsigned>(c.ymd.day()), 2);
    out += 'T';
    append_padded(out, c.hms.hours().count(), 2);
    out += ':';
    append_padded(out, c.hms.minutes().count(), 2);
    out += ':';
    append_padded(out, c.hms.seconds().count(), 2);
    out += 'Z';
    return out;
}

// Strict parse of the entire string, returned as a UTC instant in whole seconds. The digits are
// read first and ranges checked afterwards, since read_digits accepts any digits.
Result<Rfc3339Instant> read_rfc3339(std::string_view s) {
    using namespace std::chrono;
    auto refuse = [](const char* why) { return fail(parse_error(why)); };
    size_t pos = 0;
    int y, mo, d, h, mi, sec;
    if (!read_digits(s, pos, 4, y) || !read_char(s, pos, '-') || !read_digits(s, pos, 2, mo) ||
        !read_char(s, pos, '-') || !read_digits(s, pos, 2, d))
        return refuse("expected a date as YYYY-MM-DD");
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' '))
        return refuse("expected \"T\" between the date and the time");
    ++pos;
    if (!read_digits(s, pos, 2, h) || !read_char(s, pos, ':') || !read_digits(s, pos, 2, mi) ||
        !read_char(s, pos, ':') || !read_digits(s, pos, 2, sec))
        return refuse("expected a time as HH:MM:SS");
    // Becomes true only for a non-zero digit: ".250" sets it, ".000" does not. The fraction itself
    // is dropped from the instant, and the flag tells the caller that the true time lies slightly
    // later.
    bool fraction = false;
    if (pos < s.size() && s[pos] == '.') {
        size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') fraction |= s[pos++] != '0';
        if (pos == start) return refuse("expected digits after the decimal point");
    }
    int offset_minutes = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!read_digits(s, pos, 2, oh) || !read_char(s, pos, ':') || !read_digits(s, pos, 2, om))
            return refuse("expected an offset as +HH:MM or -HH:MM");
        if (oh > 23 || om > 59) return refuse("the offset is out of range");
        // Local time is ahead of UTC by this amount, so it is subtracted below:
        // 2024-03-01T00:30:00+02:00 gives 120 minutes and becomes 2024-02-29T22:30:00Z.
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return refuse("expected \"Z\" or an offset after the time");
    }
    if (pos != s.size()) return refuse("unexpected text after the offset");
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Catches dates such as 30 February, and has to come before the conversion to sys_days, which
    // does not reject them.
    if (!ymd.ok()) return refuse("no such day");
    // RFC 3339 section 5.6 allows a leap second (60); it counts into the next minute.
    if (h > 23 || mi > 59 || sec > 60) return refuse("no such time of day");
    return Rfc3339Instant{sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offset_minutes}, fraction};
}

// For callers that need neither the reason for a refusal nor whether a fraction was dropped.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view s) {
    auto r = read_rfc3339(s);
    if (!r) return std::nullopt;
    return r->whole;
}

// The time is given in UTC, hence the fixed +0000. The day of the month is not padded: "Tue, 5 Mar
// 2024 09:07:03 +0000".
std::string format_rfc5322_date(std::chrono::sys_seconds utc) {
    Civil c = civil(utc);
    std::string out;
    out += kWeekdays[c.wd.c_encoding()];
    out += ", ";
    out += std::to_string(static_cast<unsigned>(c.ymd.day()));
    out += ' ';
    out += kMonths[static_cast<unsigned>(c.ymd.month()) - 1];
    out += ' ';
    append_padded(out, static_cast<int>(c.ymd.year()), 4);
    out += ' ';
    append_padded(out, c.hms.hours().count(), 2);
    out += ':';
    append_padded(out, c.hms.minutes().count(), 2);
    out += ':';
    append_padded(out, c.hms.seconds().count(), 2);
    out += " +0000";
    return out;
}

Result<std::string> build_message(const Address& sender, const Outgoing& message,
                                  std::string_view message_id, bool write_send_at) {
    // The scheduled-send time is checked before any attachment is read.
    std::optional<std::string> send_at;
    // A blank time counts as none. With write_send_at false the field is ignored altogether, so
    // even a malformed time raises no error.
    if (write_send_at && message.send_at && !is_blank(*message.send_at)) {
        std::string_view text = trim(*message.send_at);
        auto when = parse_rfc3339(text);
        if (!when)
            return fail(parse_error("sendAt must be an RFC 3339 time, got \"" + std::string(text) + "\""));
        // Written back in normalised form: UTC with a Z, whole seconds, whatever offset the caller
        // used.
        send_at = to_rfc3339(*when);
    }

    std::vector<mime::Part> attachments;
    for (const auto& a : message.attachments) {
        auto part = attachment_part(a);
        if (!part) return fail(part.error());
        attachments.push_back(std::move(*part));
    }

    bool has_html = !is_blank(message.html);
    std::string text = message.text;
    // An HTML-only message still gets a plain text alternative, derived from the HTML. Text that
    // the caller did supply is kept as it is.
    if (is_blank(message.text) && has_html) text = html_text::html_to_text(message.html);

    // The body grows from the inside out, each step wrapping the previous one: alternative, then
    // related, then mixed. A layer is added only when it has something to hold, so a plain message
    // without attachments stays a single text part.
    mime::Part body = mime::text_part("plain", text);
    if (has_html) {
        InlineImages inline_images = extract_inline_images(message.html, message_id_domain(message_id));
        std::vector<mime::Part> alt;
        // Plain text goes first because multipart/alternative lists its versions in rising order
        // of preference, and readers show the last one they can handle.
        alt.push_back(std::move(body));
        alt.push_back(mime::text_part("html", inline_images.html));
        body = mime::multipart("alternative", "", std::move(alt));
        if (!inline_images.images.empty()) {
            std::vector<mime::Part> related;
            // The text must be the first part: without a start parameter, multipart/related takes
            // its first part as the root, and the type parameter has to name that root's media
            // type.
            related.push_back(std::move(body));
            for (const auto& image : inline_images.images) related.push_back(picture_part(image));
            body = mime::multipart("related", "; type=\"multipart/alternative\"", std::move(related));
        }
    }
    if (!attachments.empty()) {
        std::vector<mime::Part> mixed;
        mixed.push_back(std::move(body));
        for (auto& a : attachments) mixed.push_back(std::move(a));
        body = mime::multipart("mixed", "", std::move(mixed));
    }

    std::string out;
    mime::append_header(out, "From", header_mailbox(sender));
    mime::append_header(out, "Message-ID", "<" + mime::no_controls(message_id) + ">");
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    mime::append_header(out, "Date", format_rfc5322_date(now));
    mime::append_header(out, "Subject", mime::unstructured_value(message.subject));
    mime::append_header(out, "X-Mailer", kMailer);
    if (send_at) mime::append_header(out, kSendAtHeader, *send_at);
    if (message.importance == Importance::High) {
        mime::append_header(out, "Importance", "high");
        mime::append_header(out, "X-Priority", "1 (Highest)");
    } else if (message.importance == Importance::Low) {
        mime::append_header(out, "Importance", "low");
        mime::append_header(out, "X-Priority", "5 (Lowest)");
    }
    if (message.request_read_receipt)
        mime::append_header(out, "Disposition-Notification-To", mime::no_controls(trim(sender.email)));
    // A list with no usable address gets no field at all. Bcc is written like the other two, so
    // the text names the blind recipients until that field is taken out.
    for (auto [name, list] : {std::pair{"To", &message.to}, {"Cc", &message.cc}, {"Bcc", &message.bcc}})
        if (std::string value = address_list(*list); !value.empty()) mime::append_header(out, name, value);
    // The id is reduced to its bare form and bracketed again; if none can be extracted, the field
    // is left out without an error.
    if (message.in_reply_to)
        if (auto id = decode::bare_message_id(*message.in_reply_to))
            mime::append_header(out, "In-Reply-To", "<" + mime::no_controls(*id) + ">");
    // One entry may hold several ids, so all of them are flattened into a single space-separated
    // list in their original order, with duplicates kept.
    std::string references;
    for (const auto& entry : message.references)
        for (const auto& id : decode::parse_message_id_list(entry)) {
            if (!references.empty()) references += ' ';
            references += '<';
            references += mime::no_controls(id);
            references += '>';
        }
    if (!references.empty()) mime::append_header(out, "References", references);
    mime::append_header(out, "MIME-Version", "1.0");
    // Comes last, because the fields above belong to the outermost header block and the body must
    // follow them.
    mime::write_part(out, body);
    return out;
}

Result<Draft> compose_draft(const Address& sender, const Outgoing& message) {
    // Made once, ahead of the build, so that the draft's id and the Message-ID field agree. It is
    // moved into the result only after build_message has finished reading it.
    std::string id = new_message_id(sender.email);
    auto raw = build_message(sender, message, id, true);
    if (!raw) return fail(raw.error());
    return Draft{std::move(id), std::move(*raw)};
}

}  // namespace pevo_core::compose
