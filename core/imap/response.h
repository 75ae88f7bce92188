// Values of one parsed IMAP server response (RFC 3501 section 7, with the
// UIDPLUS response codes of RFC 4315). Everything is owned: nothing refers to
// the bytes the response was parsed from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pevo_core::imap {

enum class Status { Ok, No, Bad, PreAuth, Bye };

std::string_view status_name(Status s);

// One member of a UID set in a response code: a single UID (first == last,
// is_range false) or a range "first:last" as the server wrote it.
struct UidSetMember {
    uint32_t first = 0;
    uint32_t last = 0;
    bool is_range = false;
    bool operator==(const UidSetMember&) const = default;
};
using UidSet = std::vector<UidSetMember>;

enum class CodeKind {
    Alert,
    BadCharset,
    Capability,
    Parse,
    PermanentFlags,
    ReadOnly,
    ReadWrite,
    TryCreate,
    UidNext,
    UidValidity,
    Unseen,
    AppendUid,
    CopyUid,
    UidNotSticky,
    // Recognised codes no operation reads (HIGHESTMODSEQ, NOMODSEQ).
    Other,
};

struct ResponseCode {
    CodeKind kind = CodeKind::Other;
    // CAPABILITY names, PERMANENTFLAGS flags, BADCHARSET charsets.
    std::vector<std::string> texts;
    // UIDNEXT, UIDVALIDITY, UNSEEN; the UIDVALIDITY of APPENDUID and COPYUID.
    uint32_t number = 0;
    // APPENDUID: the new UIDs in `set`; COPYUID: source in `set`, destination in `dest`.
    UidSet set;
    UidSet dest;
    // The code's own name as received (for Other).
    std::string name;
};

// Text of a status response, continuation or completion.
struct RespText {
    std::optional<ResponseCode> code;
    std::optional<std::string> text;
};

struct EnvelopeAddress {
    std::optional<std::string> name;
    std::optional<std::string> adl;
    std::optional<std::string> mailbox;
    std::optional<std::string> host;
};

// RFC 3501 section 7.4.2 ENVELOPE; NIL fields are absent.
struct Envelope {
    std::optional<std::string> date;
    std::optional<std::string> subject;
    std::optional<std::vector<EnvelopeAddress>> from;
    std::optional<std::vector<EnvelopeAddress>> sender;
    std::optional<std::vector<EnvelopeAddress>> reply_to;
    std::optional<std::vector<EnvelopeAddress>> to;
    std::optional<std::vector<EnvelopeAddress>> cc;
    std::optional<std::vector<EnvelopeAddress>> bcc;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> message_id;
};

using BodyParams = std::vector<std::pair<std::string, std::string>>;

struct BodyDisposition {
    std::string type;
    std::optional<BodyParams> params;
};

// RFC 3501 section 7.4.2 BODYSTRUCTURE (and BODY without a section).
struct BodyStructure {
    enum class Kind { Basic, Text, Message, Multipart };
    Kind kind = Kind::Basic;
    std::string type;     // "multipart" for a multipart node
    std::string subtype;
    std::optional<BodyParams> params;
    // Single parts only.
    std::optional<std::string> id;
    std::optional<std::string> description;
    std::string encoding;
    uint32_t octets = 0;
    uint32_t lines = 0;                 // text and message parts
    std::optional<Envelope> envelope;   // message/rfc822
    // Multipart: the parts in order; message/rfc822: the enclosed message's body.
    std::vector<BodyStructure> children;
    // Extension data.
    std::optional<std::string> md5;
    std::optional<BodyDisposition> disposition;
    std::vector<std::string> language;
    std::optional<std::string> location;
};

// A section specifier of BODY[...] (RFC 3501 section 6.4.5).
struct Section {
    enum class Kind { Full, Header, HeaderFields, HeaderFieldsNot, Text, Mime };
    std::vector<uint32_t> part;  // empty for the whole message
    Kind kind = Kind::Full;
    std::vector<std::string> fields;
};

struct FetchAttr {
    enum class Kind {
        Uid,
        Flags,
        InternalDate,
        Rfc822Size,
        Envelope,
        BodyStructure,  // BODYSTRUCTURE, or BODY without a section
        BodySection,    // BODY[section]<origin>
        Rfc822,
        Rfc822Header,
        Rfc822Text,
        ModSeq,
        Other,          // an extension's attribute, by name in `text`; its value is skipped
    };
    Kind kind = Kind::Uid;
    uint64_t number = 0;                    // UID, RFC822.SIZE, MODSEQ
    std::vector<std::string> flags;         // FLAGS
    std::string text;                       // INTERNALDATE; the name of an Other attribute
    std::optional<imap::Envelope> envelope;
    std::optional<BodyStructure> body;
    Section section;
    std::optional<uint32_t> origin;
    std::optional<std::string> data;        // section and RFC822* bytes; none for NIL
};

struct StatusItem {
    std::string name;  // upper case: MESSAGES, UNSEEN, ...
    uint64_t value = 0;
};

struct ImapResponse {
    enum class Kind {
        Tagged,        // tag, status, text
        Status,        // untagged OK, NO, BAD, PREAUTH, BYE
        Continuation,  // text
        Capability,    // texts
        Expunge,       // number
        Exists,        // number
        Recent,        // number
        Fetch,         // number, attrs
        Flags,         // texts
        List,          // texts (attributes), delimiter, mailbox
        Lsub,
        Search,        // numbers
        StatusData,    // mailbox, items
    };
    Kind kind = Kind::Status;
    std::string tag;
    Status status = Status::Ok;
    RespText text;
    uint32_t number = 0;
    std::vector<std::string> texts;
    std::optional<std::string> delimiter;
    std::string mailbox;
    std::vector<uint32_t> numbers;
    std::vector<FetchAttr> attrs;
    std::vector<StatusItem> items;
};

// Parses exactly one complete response (final line break included). Gives the
// value and the number of bytes consumed, or nothing when the bytes are not a
// response this parser knows.
struct ParseOutcome {
    ImapResponse response;
    size_t consumed = 0;
};
std::optional<ParseOutcome> parse_response(std::string_view bytes);
// A literal the reader keeps apart from its buffer: its bytes, and the offset
// in the response where they would stand (right after the line announcing
// them). The parser moves the bytes into the value it makes.
struct DetachedLiteral {
    size_t offset = 0;
    std::string bytes;
    bool taken = false;
};
// The same, for a response whose large literals the reader has detached.
std::optional<ParseOutcome> parse_response(std::string_view bytes, std::vector<DetachedLiteral>* detached);

// A short readable rendering for error texts and logs (no literal contents).
std::string describe_response(const ImapResponse& r);

}  // namespace pevo_core::imap
