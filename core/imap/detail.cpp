#include "core/imap/detail.h"

#include "core/base64.h"
#include "core/compose.h"
#include "core/html_text.h"
#include "core/imap/bodystructure.h"
#include "core/imap/flags.h"
#include "core/imap/summary_rules.h"
#include "core/mime/headers.h"
#include "core/unicode.h"

#include <algorithm>
#include <chrono>

namespace pevo_core::imap::detail {

using namespace mime;

namespace {

inline constexpr uint32_t kMaxSize = 4'294'967'295u;
inline constexpr size_t kEnclosedSubjectChars = 80;

// The parameters of a Content-Type or Content-Disposition value as written
// (quotes and escapes removed, nothing decoded), for the parameter reader the
// body structures use: RFC 2231 and RFC 2047 are decoded there, in one place.
BodyParams raw_params(const ParsedHeader* h, const std::optional<std::string>& charset) {
    BodyParams out;
    if (!h) return out;
    std::string v = unfold(h->raw_value);
    size_t i = v.find(';');
    while (i != std::string::npos && i < v.size()) {
        ++i;
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ';')) ++i;
        size_t eq = i;
        while (eq < v.size() && v[eq] != '=' && v[eq] != ';') ++eq;
        std::string name(unicode::trim_white_space(std::string_view(v).substr(i, eq - i)));
        if (eq >= v.size() || v[eq] == ';') {
            i = eq < v.size() ? eq : std::string::npos;
            continue;
        }
        i = eq + 1;
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
        std::string value;
        if (i < v.size() && v[i] == '"') {
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                value += v[i];
            }
            i = v.find(';', i);
        } else {
            size_t end = v.find(';', i);
            value = std::string(unicode::trim_white_space(
                std::string_view(v).substr(i, end == std::string::npos ? std::string::npos : end - i)));
            i = end;
        }
        if (!unicode::is_valid_utf8(value))
            value = decode::decode_charset(value, charset ? std::string_view(*charset) : std::string_view("windows-1252"));
        if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// A parameter of the value `read` from `h`, as the body structures' reader
// gives it. A value read in its plainest form holds its parameters as
// written, none in a form that reader decodes, so there it only collapses
// the white space and the header is not read a second time.
std::optional<std::string> written_param(const ParsedHeader* h, const std::optional<ContentTypeValue>& read,
                                         std::string_view name, const std::optional<std::string>& charset) {
    if (read && read->plain) {
        for (const auto& [n, v] : read->params)
            if (ascii::iequals(n, name)) return decode::collapse_whitespace(v);
        return std::nullopt;
    }
    return param_value(raw_params(h, charset), name);
}

uint32_t capped(size_t n) { return n > kMaxSize ? kMaxSize : static_cast<uint32_t>(n); }

// A MIME type fit to stand inside src="data:...": both halves RFC 2045
// tokens, so nothing from the message can close the attribute or add markup.
std::string data_url_type(std::string_view mime_type) {
    auto slash = mime_type.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == mime_type.size())
        return "application/octet-stream";
    auto type = mime_type.substr(0, slash), sub = mime_type.substr(slash + 1);
    if (!std::all_of(type.begin(), type.end(), is_token_char) || !std::all_of(sub.begin(), sub.end(), is_token_char))
        return "application/octet-stream";
    return std::string(mime_type);
}

std::string data_url(const ParsedMessage& msg, const ParsedPart& part) {
    return "data:" + data_url_type(mime_type_of_part(part)) + ";base64," +
           base64::encode(part_bytes(msg, part));
}

bool has_body_bytes(BodyKind k) {
    return k == BodyKind::Text || k == BodyKind::Html || k == BodyKind::Binary || k == BodyKind::InlineBinary;
}

std::string content_id_of(const ParsedPart& part) {
    const ParsedHeader* h = part.header("Content-ID");
    if (!h) return {};
    return clean_content_id(header_text(h, std::nullopt));
}

// RFC 2392: "cid:" references of the HTML replaced by data URLs of the parts
// they name; the parts found become embedded parts.
void inline_cid_pictures(const ParsedMessage& msg, std::string& html, std::vector<bool>& embedded) {
    std::string lower = ascii::lower(html);
    std::string out;
    size_t pos = 0, copied = 0;
    // Each part's Content-ID read once, on the first reference.
    std::vector<std::string> cids;
    while ((pos = lower.find("cid:", pos)) != std::string::npos) {
        size_t start = pos + 4, end = start;
        while (end < html.size()) {
            size_t next = end;
            char32_t c = unicode::next_scalar(html, next);
            if (c == ' ' || c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || unicode::is_white_space(c))
                break;
            end = next;
        }
        std::string ref = clean_content_id(unicode::to_valid_utf8(percent_decode(html.substr(start, end - start))));
        size_t found = msg.parts.size();
        if (!ref.empty()) {
            if (cids.empty()) {
                cids.reserve(msg.parts.size());
                for (const auto& p : msg.parts) cids.push_back(content_id_of(p));
            }
            for (size_t i = 0; i < msg.parts.size(); ++i) {
                const std::string& cid = cids[i];
                if (!cid.empty() && ascii::iequals(cid, ref)) {
                    found = i;
                    break;
                }
            }
        }
        if (found < msg.parts.size() && has_body_bytes(msg.parts[found].kind)) {
            embedded[found] = true;
            out.append(html, copied, pos - copied);
            out += data_url(msg, msg.parts[found]);
            copied = end;
        }
        pos = end > pos + 4 ? end : pos + 4;
    }
    out.append(html, copied, std::string::npos);
    html = std::move(out);
}

}  // namespace

std::string default_attachment_name(std::string_view mime_type) {
    static const std::pair<std::string_view, std::string_view> kTable[] = {
        {"text/plain", "txt"},       {"text/html", "html"},        {"text/csv", "csv"},
        {"text/calendar", "ics"},    {"image/png", "png"},         {"image/jpeg", "jpg"},
        {"image/jpg", "jpg"},        {"image/gif", "gif"},         {"image/webp", "webp"},
        {"application/pdf", "pdf"},  {"application/zip", "zip"},   {"message/rfc822", "eml"},
        {"application/pkcs7-mime", "p7m"}, {"application/x-pkcs7-mime", "p7m"},
    };
    std::string_view ext = "bin";
    for (const auto& [t, e] : kTable)
        if (t == mime_type) ext = e;
    if (ext == "p7m") return "smime.p7m";
    return "attachment." + std::string(ext);
}

Attachment attachment_from_part(const ParsedPart& part, std::string part_id,
                                const std::optional<std::string>& charset) {
    Attachment a;
    a.mime_type = mime_type_of_part(part);
    std::string cid = content_id_of(part);
    if (!cid.empty()) a.content_id = cid;
    const auto& disp = disposition_of(part);
    std::optional<std::string> given;
    if (disp) given = written_param(part.header("Content-Disposition"), disp, "filename", charset);
    if (!given) given = written_param(part.header("Content-Type"), content_type_of(part), "name", charset);
    if (given) {
        std::string safe = decode::safe_file_name(*given);
        if (!safe.empty() && safe != "_") a.filename = std::move(safe);
    }
    if (a.filename.empty() && part.kind == BodyKind::Message && part.message && !part.message->parts.empty()) {
        const ParsedMessage& inner = *part.message;
        std::string subject =
            decode::safe_file_name(header_text(inner.parts[0].header("Subject"), charset_of_message(inner)));
        if (!subject.empty()) a.filename = decode::first_chars(subject, kEnclosedSubjectChars) + ".eml";
    }
    if (a.filename.empty()) a.filename = default_attachment_name(a.mime_type);
    if (has_body_bytes(part.kind)) a.size = capped(part_size(part));
    else if (part.kind == BodyKind::Message && part.message) a.size = capped(part.message->raw.size());
    bool image = a.mime_type.size() >= 6 && a.mime_type.compare(0, 6, "image/") == 0;
    a.inline_ = image && ((disp && disp->type == "inline") || (!part.header("Content-Disposition") && a.content_id));
    a.id = std::move(part_id);
    return a;
}

Result<std::pair<Attachment, std::string>> part_from_raw_message(std::string_view raw, std::string_view part_id) {
    auto msg = parse_message(raw);
    if (!msg) return fail(parse_error("message could not be parsed"));
    for (const auto& leaf : number_parsed_parts(*msg)) {
        if (leaf.id != part_id) continue;
        const auto& part = msg->parts[leaf.index];
        auto a = attachment_from_part(part, leaf.id, charset_of_message(*msg));
        std::string bytes;
        if (has_body_bytes(part.kind)) bytes = part_bytes(*msg, part);
        else if (part.kind == BodyKind::Message && part.message) bytes = part.message->raw;
        return std::make_pair(std::move(a), std::move(bytes));
    }
    return fail(not_found_error("part " + std::string(part_id) + " not found"));
}

std::string text_to_html(std::string_view text) {
    std::string out = "<html><body>";
    for (char c : text) {
        switch (c) {
            case '\n': out += "<br/>"; break;
            case '\r': break;
            case '<': out += "&lt;"; break;
            // Without this, a text that reads "AT&amp;T" would show as "AT&T".
            case '&': out += "&amp;"; break;
            default: out += c;
        }
    }
    out += "</body></html>";
    return out;
}

Result<MessageDetail> build_message_detail(std::string folder, uint32_t uid, std::string raw, MessageFlags flags,
                                           const std::optional<std::string>& internal_date, uint32_t size) {
    auto parsed = parse_taking(std::move(raw));
    if (!parsed) return fail(parse_error("message " + std::to_string(uid) + " could not be parsed"));
    const ParsedMessage& msg = *parsed;
    const ParsedPart& top = msg.parts[0];
    const std::optional<std::string> charset = charset_of_message(msg);
    auto leaves = number_parsed_parts(msg);
    std::vector<bool> body_part(msg.parts.size()), embedded(msg.parts.size());

    MessageDetail d;
    d.folder = std::move(folder);
    d.uid = uid;
    d.flags = std::move(flags);
    d.size = size;

    bool any_html = std::any_of(msg.html_body.begin(), msg.html_body.end(),
                                [&](size_t i) { return msg.parts[i].kind == BodyKind::Html; });
    if (any_html) {
        std::string html;
        // Parts shown together in one document are each closed on their own,
        // so that markup one part leaves open cannot take in the next part's
        // text (as an address fetched once pictures are allowed, for one).
        const bool several = msg.html_body.size() > 1;
        for (size_t i : msg.html_body) {
            const auto& p = msg.parts[i];
            std::string type = mime_type_of_part(p);
            if (p.kind == BodyKind::Html) {
                html += several ? html_text::closed_fragment(p.body) : p.body;
                body_part[i] = true;
            } else if (p.kind == BodyKind::Text) {
                html += text_to_html(p.body);
                body_part[i] = true;
            } else if ((p.kind == BodyKind::Binary || p.kind == BodyKind::InlineBinary) && type.size() >= 6 &&
                       type.compare(0, 6, "image/") == 0) {
                html += "<img src=\"" + data_url(msg, p) + "\">";
                embedded[i] = true;
            }
        }
        inline_cid_pictures(msg, html, embedded);
        d.html = std::move(html);
    }

    std::string text;
    for (size_t i : msg.text_body) {
        const auto& p = msg.parts[i];
        if (p.kind != BodyKind::Text) continue;
        if (!text.empty()) text += '\n';
        text += p.body;
        body_part[i] = true;
    }
    if (!text.empty()) {
        d.text = std::move(text);
    } else if (d.html) {
        std::string converted = html_text::html_to_text(*d.html);
        if (!unicode::trim_white_space(converted).empty()) d.text = std::move(converted);
    }

    d.attachments.reserve(leaves.size());
    for (const auto& leaf : leaves) {
        const auto& p = msg.parts[leaf.index];
        if (body_part[leaf.index] || embedded[leaf.index] || p.kind == BodyKind::Multipart) continue;
        Attachment a = attachment_from_part(p, leaf.id, charset);
        const std::string& type = a.mime_type;
        if (type == "application/pkcs7-signature" || type == "application/x-pkcs7-signature" ||
            type == "application/pgp-signature")
            continue;
        d.attachments.push_back(std::move(a));
    }

    auto from = address_list(top.header("From"), charset);
    if (!from.empty()) d.from = from.front();
    auto pairs = header_pairs(msg);
    if (auto lu = first_header(pairs, "List-Unsubscribe"); lu && !lu->empty()) d.list_unsubscribe = *lu;

    auto date = header_date(top.header("Date"));
    if (!date && internal_date) {
        std::string t(unicode::trim_white_space(decode::trim_quotes(unicode::trim_white_space(*internal_date))));
        if (auto id = decode::parse_internal_date(t)) date = id->utc;
    }
    if (!date) date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    d.date = compose::to_rfc3339(*date);

    std::string top_type = mime_type_of_part(top);
    auto ct_pairs = attribute_pairs(top.header("Content-Type"));
    const auto& disp = disposition_of(top);
    std::optional<BodyParams> disp_params;
    if (disp) disp_params = disp->params;
    d.smime = smime_kind(top_type, BodyParams(ct_pairs.begin(), ct_pairs.end()), disp_params);
    if (d.smime == SmimeKind::Encrypted || d.smime == SmimeKind::OpaqueSigned) {
        d.html.reset();
        d.text.reset();
    }

    if (const auto* h = top.header("Message-ID")) d.message_id = decode::bare_message_id(header_text(h, charset));
    d.subject = header_text(top.header("Subject"), charset);
    d.is_bulk = is_bulk_message(pairs, d.from);
    if (!pairs.empty()) {
        if (auto s = first_header(pairs, compose::kSendAtHeader)) {
            if (auto t = compose::parse_rfc3339(unicode::trim_white_space(*s))) d.send_at = compose::to_rfc3339(*t);
        }
    }
    d.importance = importance_from_headers(pairs);
    auto irt = message_id_list(top.header("In-Reply-To"));
    if (!irt.empty()) d.in_reply_to = irt.front();
    d.references = message_id_list(top.header("References"));
    d.to = address_list(top.header("To"), charset);
    d.cc = address_list(top.header("Cc"), charset);
    d.preview = decode::strip_invisible_chars(d.text ? *d.text : std::string());
    d.reply_to = address_list(top.header("Reply-To"), charset);

    // RFC 8098: exactly one Disposition-Notification-To naming one address.
    const std::string* dnt = nullptr;
    int dnt_count = 0;
    for (const auto& [n, v] : pairs)
        if (ascii::iequals(n, "Disposition-Notification-To") && dnt_count++ == 0) dnt = &v;
    if (dnt && dnt_count == 1 && !dnt->empty()) d.read_receipt_to = mime::single_mailbox(*dnt);
    if (d.read_receipt_to) {
        auto same = [&](const std::string& e) {
            return ascii::iequals(unicode::trim_white_space(e), d.read_receipt_to->email);
        };
        d.read_receipt_matches_sender =
            (d.from && same(d.from->email)) ||
            std::any_of(d.reply_to.begin(), d.reply_to.end(), [&](const Address& a) { return same(a.email); });
    }
    d.bcc = address_list(top.header("Bcc"), charset);
    d.has_attachments = std::any_of(d.attachments.begin(), d.attachments.end(), [](const Attachment& a) { return !a.inline_; });
    d.parts_not_shown = capped(msg.parts_left_out);
    return d;
}

}  // namespace pevo_core::imap::detail
