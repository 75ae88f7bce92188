// Raw bytes of a whole message to its MessageDetail, as get_message builds it,
// and one part taken out again as the attachment commands take it. Any bytes
// are a message (without a header block, a text body), so the builder always
// gives a detail; the checks are on its shape.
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
    check(d->attachments.size() <= mime::kMaxParts);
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
        // The size listed is the length of the bytes taken out.
        check(part->first.size == part->second.size() && part->first.size == d->attachments.front().size);
    }
    return 0;
}
