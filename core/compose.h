// Writing mail: the raw RFC 5322 / MIME text of a message the user wrote (sent
// over SMTP, stored as a draft or kept as the Sent copy), the read receipt of
// RFC 8098, the inline pictures taken out of the HTML, and the small helpers
// that sending and scheduled sending share (ids, header removal, RFC 3339).
#pragma once

#include "core/error.h"
#include "core/records.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::compose {

// Written into every message the program makes.
inline constexpr std::string_view kMailer = "Ostrel Mail";
// The scheduled-send time of a draft, RFC 3339 in UTC.
inline constexpr std::string_view kSendAtHeader = "X-Ovelta-Send-At";
// The domain of generated ids when the sender's address has none. RFC 2606
// reserves ".invalid", so such an id can never collide with a real domain's.
inline constexpr std::string_view kFallbackIdDomain = "ostrel-mail.invalid";

// One attachment to send. A local file (`path`) wins over `data_base64`.
struct OutgoingAttachment {
    std::string filename;   // blank means "attachment"
    std::string mime_type;  // blank means "application/octet-stream"
    std::optional<std::string> path;
    // Base64 content, optionally preceded by a "data:...;base64," head.
    std::optional<std::string> data_base64;
};

// One message to build, as the command layer fills it from the interface.
struct Outgoing {
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;  // used unchanged, not trimmed
    std::string html;
    std::string text;
    std::vector<OutgoingAttachment> attachments;
    // Each entry one Message-ID or a References-style list of ids.
    std::vector<std::string> references;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> send_at;  // RFC 3339
    bool request_read_receipt = false;
    Importance importance = Importance::Normal;
};

// Builds the raw message (CRLF line ends). `message_id` is bare (no angle
// brackets). `write_send_at` is true for drafts: only then is `send_at` read
// and written as X-Ovelta-Send-At.
Result<std::string> build_message(const Address& sender, const Outgoing& message,
                                  std::string_view message_id, bool write_send_at);

struct Draft {
    std::string message_id;  // bare
    std::string raw;
};

// A draft with a fresh Message-ID and the scheduled-send header.
Result<Draft> compose_draft(const Address& sender, const Outgoing& message);

// A fresh bare id: 32 lower-case hex digits of a random version-4 UUID, "@",
// and the domain of `address` (or the fallback domain).
std::string new_message_id(std::string_view address);

// Everything after the last "@" of an id, untrimmed; the fallback domain without "@".
std::string message_id_domain(std::string_view message_id);

// The mailbox as a header writes it: the display name (trimmed, left out when
// blank; encoded or quoted as needed) and the trimmed address.
std::string header_mailbox(const Address& address);

// The message without any header field of that name (ASCII case ignored),
// folded continuation lines included. The body is never touched.
std::string remove_header(std::string_view raw, std::string_view field_name);

// UTC, RFC 3339 with whole seconds and "Z": 2026-05-01T09:00:00Z.
std::string to_rfc3339(std::chrono::sys_seconds utc);
template <typename Duration>
std::string to_rfc3339(std::chrono::sys_time<Duration> t) {
    return to_rfc3339(std::chrono::floor<std::chrono::seconds>(t));
}

// Reads an RFC 3339 date-time (separator "T", "t" or a space, optional
// fraction, "Z" or an offset) as an instant; the fraction is dropped.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

// The same reading, keeping whether the fraction was non-zero; a parse error
// saying what was wrong when the text is no RFC 3339 date-time.
struct Rfc3339Instant {
    std::chrono::sys_seconds whole;  // the instant without its fraction
    bool fraction = false;           // a non-zero fraction of a second followed
};
Result<Rfc3339Instant> read_rfc3339(std::string_view text);

// An RFC 5322 date in UTC with English names: "Tue, 5 Mar 2024 07:07:02 +0000".
std::string format_rfc5322_date(std::chrono::sys_seconds utc);

// One distinct picture taken out of the HTML of a message.
struct InlineImage {
    unsigned number = 0;       // 1, 2, 3 … in order of first appearance
    std::string media_type;    // image/png, image/gif, image/bmp, image/jpeg, image/webp
    std::string content;       // decoded bytes, never empty
    std::string content_id;    // without angle brackets
};

struct InlineImages {
    std::string html;  // the HTML with "cid:" references
    std::vector<InlineImage> images;
};

// Replaces every "data:" picture of a src attribute by a "cid:" reference
// (RFC 2392) to one inline part per distinct picture. Never fails: what is not
// a usable picture stays as written.
InlineImages extract_inline_images(std::string_view html, std::string_view id_domain);

// The RFC 8098 notification that `message` was displayed, sent from `reader`.
Result<std::string> build_read_receipt(const MessageDetail& message, const Address& reader);

}  // namespace pevo_core::compose
