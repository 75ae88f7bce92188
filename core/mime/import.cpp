/*
 * Judges whether imported bytes look like mail and takes the decoded subject and the date from
 * their header block. The block is cut out first and run through the ordinary message parser, so
 * the fields follow the same rules as in a full parse. The wording for a rejected file is built
 * apart from the raw bytes and takes no part in the decision.
 */
#include "core/mime/import.h"

#include "core/decode.h"
#include "core/mime/headers.h"
#include "core/unicode.h"

namespace pevo_core::mime {

// Quotes the first line with text among the first 200 bytes, cut to 40 characters. A control
// character or a replacement character in it, or no such line at all, gives the note without a
// quotation.
std::string check_is_mail(std::string_view bytes) {
    std::string head = unicode::to_valid_utf8(bytes.substr(0, 200));
    std::string line;
    size_t start = 0;
    while (start <= head.size()) {
        size_t end = head.find('\n', start);
        std::string_view l = std::string_view(head).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        auto t = unicode::trim_white_space(l);
        if (!t.empty()) {
            line = std::string(t);
            break;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    line = decode::first_chars(line, 40);
    bool printable = !line.empty();
    size_t pos = 0;
    while (pos < line.size()) {
        char32_t c = unicode::next_scalar(line, pos);
        if (c < 32 || (c >= 127 && c <= 159) || c == unicode::kReplacement) printable = false;
    }
    if (printable) return "not an email message (starts with \"" + line + "\")";
    return "not an email message";
}

std::optional<std::string> received_header_value(const ParsedMessage& msg) {
    if (msg.parts.empty()) return std::nullopt;
    const ParsedHeader* h = msg.parts[0].header("Received");
    if (!h || !unicode::is_valid_utf8(h->raw_value)) return std::nullopt;
    return h->raw_value;
}

ImportHeaders read_import_headers(std::string_view raw) {
    // Only the header block is parsed: a large body would be decoded for
    // nothing. The block ends at the first empty line.
    size_t end = raw.size();
    // Both LF and CRLF empty lines end the block. For "Subject: a\r\n\r\nbody" the second line
    // starts at 12 with its LF at 13, so `end` becomes 14. Without an empty line everything is
    // parsed.
    for (size_t line = 0; line < raw.size();) {
        size_t lf = raw.find('\n', line);
        if (lf == std::string_view::npos) break;
        if (lf == line || (lf == line + 1 && raw[line] == '\r')) {
            end = lf + 1;
            break;
        }
        line = lf + 1;
    }
    ImportHeaders out;
    auto msg = parse_message(raw.substr(0, end));
    if (!msg || msg->parts.empty()) return out;
    const ParsedPart& top = msg->parts[0];
    // With the body cut off, a charset named only by a part inside it is not seen here.
    auto charset = charset_of_message(*msg);
    out.subject = header_text(top.header("Subject"), charset);
    out.date = header_date(top.header("Date"));
    bool address = false;
    for (const char* name : {"From", "To", "Cc"})
        for (const auto& a : address_list(top.header(name), charset))
            if (!a.email.empty()) address = true;
    const ParsedHeader* id = top.header("Message-ID");
    // One sign is enough. Received counts by its presence alone, whatever its value.
    out.is_mail = address || !unicode::trim_white_space(out.subject).empty() || out.date ||
                  (id && !unicode::trim_white_space(header_text(id, charset)).empty()) ||
                  top.header("Received") != nullptr;
    return out;
}

}  // namespace pevo_core::mime
