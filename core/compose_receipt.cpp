// The read receipt: a message disposition notification (RFC 8098) reporting
// that a message was displayed, sent manually, with a bilingual human-readable
// part (Arabic first, then English).
#include "core/compose.h"

#include "core/compose_mime.h"
#include "core/decode.h"
#include "core/unicode.h"

namespace pevo_core::compose {

namespace {

constexpr std::string_view kArabicVerb = "تم عرضها";
constexpr std::string_view kEnglishVerb = "was displayed";
constexpr std::string_view kArabicNote =
    "هذا الإشعار يؤكد أن الرسالة عُرضت على جهاز المستلم، ولا يعني بالضرورة أنه قرأها أو فهم محتواها.";
constexpr std::string_view kEnglishNote =
    "This receipt only confirms that the message was displayed on the recipient's device. It does not "
    "mean the recipient read or understood it.";
constexpr std::string_view kDisposition = "displayed";

// The result is a view into the argument, so callers that keep it copy it into a string.
std::string_view trim(std::string_view s) { return unicode::trim_white_space(s); }

}  // namespace

// Fails when the message names no receipt address or the reader's address is blank. Otherwise it
// builds the readable text and the machine-readable report first, then writes the header fields
// and lets write_part add both as one multipart/report.
Result<std::string> build_read_receipt(const MessageDetail& message, const Address& reader) {
    if (!message.read_receipt_to) return fail(parse_error("the message did not ask for a read receipt"));
    std::string reader_email(trim(reader.email));
    if (reader_email.empty()) return fail(parse_error("a read receipt needs the address it is sent from"));

    std::string subject(trim(message.subject));
    // The address alone stands in when the reader has no name or a blank one; otherwise it reads
    // "Name <address>".
    std::string reader_text = reader_email;
    if (reader.name && !trim(*reader.name).empty())
        reader_text = std::string(trim(*reader.name)) + " <" + reader_email + ">";

    // Goes into the body, so the subject needs no header encoding here. The Arabic text is not
    // ASCII, which makes text_part choose quoted-printable.
    std::string human;
    human += "رسالتك «" + subject + "» المرسلة بتاريخ " + message.date + " " + std::string(kArabicVerb) +
             " لدى " + reader_text + ".\r\n";
    human += std::string(kArabicNote) + "\r\n";
    human += "\r\n";
    human += "Your message \"" + subject + "\" sent on " + message.date + " " + std::string(kEnglishVerb) +
             " by " + reader_text + ".\r\n";
    human += std::string(kEnglishNote) + "\r\n";

    // new_message_id takes the domain after the reader address's last "@", trimmed,
    // or the fallback domain: the domain D of the receipt.
    std::string receipt_id = new_message_id(reader_email);

    // Kept bare because the angle brackets are added again where it is written. When the message
    // has no id, or a blank one, both Original-Message-ID and In-Reply-To are left out.
    std::optional<std::string> original_id;
    if (message.message_id) original_id = decode::bare_message_id(*message.message_id);

    // The report's fields are header lines: no value may end one early.
    std::string report;
    report += "Reporting-UA: " + mime::no_controls(message_id_domain(receipt_id)) + "; " + std::string(kMailer) + "\r\n";
    report += "Final-Recipient: rfc822; " + mime::no_controls(reader_email) + "\r\n";
    if (original_id) report += "Original-Message-ID: <" + mime::no_controls(*original_id) + ">\r\n";
    report += "Disposition: manual-action/MDN-sent-manually; " + std::string(kDisposition) + "\r\n";

    // The order matters: multipart/report expects the readable part first and the report second.
    std::vector<mime::Part> parts;
    parts.push_back(mime::text_part("plain", human));
    // Filled by hand instead of through text_part, which would label it text/... and could encode
    // the fields as quoted-printable.
    mime::Part notification;
    notification.content_type = "message/disposition-notification; charset=utf-8";
    bool ascii = true;
    for (unsigned char c : report) ascii = ascii && c < 0x80;
    // A reader address or original id outside ASCII is written as it stands, and the part must
    // then be declared 8bit.
    notification.transfer_encoding = ascii ? "7bit" : "8bit";
    notification.body = std::move(report);
    parts.push_back(std::move(notification));
    mime::Part body = mime::multipart("report", "; report-type=disposition-notification", std::move(parts));

    std::string out;
    mime::append_header(out, "From", header_mailbox(reader));
    // The receipt goes to the address that asked for it, which may differ from the sender of the
    // message.
    mime::append_header(out, "To", header_mailbox(*message.read_receipt_to));
    mime::append_header(out, "Message-ID", "<" + mime::no_controls(receipt_id) + ">");
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    mime::append_header(out, "Date", format_rfc5322_date(now));
    // The subject skips no_controls here: unstructured_value turns a text with a control character
    // into encoded words, so a line break in it cannot end the field.
    mime::append_header(out, "Subject", mime::unstructured_value("Read: " + subject));
    // Marks the mail as an automatic reply (RFC 3834), so that well-behaved autoresponders do not
    // answer it.
    mime::append_header(out, "Auto-Submitted", "auto-replied");
    mime::append_header(out, "X-Mailer", kMailer);
    if (original_id) mime::append_header(out, "In-Reply-To", "<" + mime::no_controls(*original_id) + ">");
    mime::append_header(out, "MIME-Version", "1.0");
    // Must come last, since it writes the content fields and then the empty line that ends the
    // header block.
    mime::write_part(out, body);
    return out;
}

}  // namespace pevo_core::compose
