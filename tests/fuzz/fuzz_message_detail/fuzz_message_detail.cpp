// Raw bytes of a whole message to its MessageDetail, as get_message builds it,
// and one part taken out again as the attachment commands take it. Any bytes
// are a message (without a header block, a text body), so the builder always
// gives a detail; the checks are on its shape. The same bytes are also one
// part of a message read whole and of one read part by part, and must read
// alike in both.
#include "core/decode.h"
#include "core/imap/detail.h"
#include "core/unicode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace pevo_core;
using namespace pevo_core::imap;

static void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

static void check_text(const std::optional<std::string>& t) {
    if (t) check(unicode::is_valid_utf8(*t));
}

static void check_address(const Address& a) {
    check(unicode::is_valid_utf8(a.email));
    check_text(a.name);
    check(!a.email.empty() || (a.name && !a.name->empty()));
}

// The input as one part of a multipart/mixed message, after a text part
// and before `padding` parts that nothing refers to.
static std::string message_with_part(std::string_view part, size_t padding) {
    std::string m = "Subject: part\nContent-Type: multipart/mixed; boundary=\"=_fz\"\n\n--=_fz\n"
                    "Content-Type: text/plain\n\nlead\n--=_fz\n";
    m += part;
    m += "\n";
    for (size_t i = 0; i < padding; ++i) m += "--=_fz\nContent-Type: application/octet-stream\n\npad\n";
    return m + "--=_fz--\n";
}

static std::string attachment_line(const Attachment& a) {
    return a.id + "|" + a.filename + "|" + a.mime_type + "|" + std::to_string(a.size) + "|" +
           std::to_string(a.inline_) + "|" + (a.content_id ? *a.content_id : "-");
}

// A part reads the same inside a message of few parts, which the parser
// reads whole, and of many, which are read one part at a time.
static void check_read_alike(std::string_view part) {
    if (part.find("=_fz") != std::string_view::npos) return;
    auto few = detail::build_message_detail("INBOX", 1, message_with_part(part, 0), {}, std::nullopt, 1);
    auto many = detail::build_message_detail("INBOX", 1, message_with_part(part, 70), {}, std::nullopt, 1);
    check(few.has_value() && many.has_value());
    check(many->attachments.size() >= few->attachments.size());
    for (size_t i = 0; i < few->attachments.size(); ++i)
        check(attachment_line(few->attachments[i]) == attachment_line(many->attachments[i]));
    check(few->html == many->html);
    check(few->text == many->text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    auto d = detail::build_message_detail("INBOX", 1, raw, {}, std::nullopt, static_cast<uint32_t>(size));
    check(d.has_value());
    // Every text must be valid UTF-8: the interface receives it as JSON.
    check(unicode::is_valid_utf8(d->subject));
    check_text(d->message_id);
    check_text(d->html);
    check_text(d->text);
    check(unicode::char_count(d->preview) <= decode::kPreviewChars);
    if (d->from) check_address(*d->from);
    for (const auto* list : {&d->to, &d->cc, &d->bcc, &d->reply_to})
        for (const auto& a : *list) check_address(a);
    check(d->attachments.size() <= detail::kMaxParts);
    bool any_listed = false;
    for (const auto& a : d->attachments) {
        check(!a.filename.empty() && unicode::is_valid_utf8(a.filename));
        check(unicode::char_count(a.filename) <= decode::kMaxFileNameChars);
        check(a.filename.find('/') == std::string::npos && a.filename[0] != '.');
        check(unicode::is_valid_utf8(a.mime_type));
        check_text(a.content_id);
        any_listed = any_listed || !a.inline_;
    }
    check(d->has_attachments == any_listed);

    // The first attachment comes out of the raw message by its id.
    if (!d->attachments.empty()) {
        auto part = detail::part_from_raw_message(raw, d->attachments.front().id);
        check(part.has_value());
        check(part->first.filename == d->attachments.front().filename);
    }
    check_read_alike(raw);
    return 0;
}
