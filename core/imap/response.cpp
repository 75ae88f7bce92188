// A recursive-descent parser for IMAP4rev1 server responses (RFC 3501
// section 9 grammar, response codes of RFC 4315). It is given one response the
// reader has already framed, so a literal's bytes are always present.
//
// Leniency where servers are known to differ from the grammar: status texts may
// be absent or hold 8-bit bytes, quoted strings may hold 8-bit bytes (UTF-8
// mailbox names), a bare LF ends a line, atoms are compared without case.
#include "core/imap/response.h"

#include "core/imap/response_parser.h"

#include <algorithm>

namespace pevo_core::imap {

// Turns the bytes of one server response into an ImapResponse, and renders such a value as a short
// line. parse_response sets a Parser over the bytes, response() picks continuation, untagged or
// tagged from the first byte, and untagged() goes on by a leading number or keyword. These steps
// share one read position that moves on as bytes are accepted; a mismatch throws Bad, which
// parse_response turns into an empty result. Status texts go through resp_text, which calls
// resp_code for a bracketed code and goes back to the bracket when that gives nothing usable.
std::string_view status_name(Status s) {
    switch (s) {
        case Status::Ok: return "OK";
        case Status::No: return "NO";
        case Status::Bad: return "BAD";
        case Status::PreAuth: return "PREAUTH";
        case Status::Bye: return "BYE";
    }
    return "?";
}

namespace grammar {

// Starts just after the "[" and stops before the "]", which resp_text consumes. Leftover bytes
// before the "]" therefore make resp_text drop the code and keep the whole bracket as text.
std::optional<ResponseCode> Parser::resp_code() {
    auto name = take_while([](unsigned char c) { return is_atom_char(c); });
    ResponseCode code;
    // Folded to upper case so that the comparisons below can be exact; the stored name is the
    // folded one too.
    code.name = ascii::upper(name);
    const std::string& n = code.name;
    // For codes that need no more fields. It moves `code` away, and `n` refers into it, so its
    // result has to be returned at once.
    auto simple = [&](CodeKind k) {
        code.kind = k;
        return std::optional<ResponseCode>(std::move(code));
    };
    if (n == "ALERT") return simple(CodeKind::Alert);
    if (n == "PARSE") return simple(CodeKind::Parse);
    if (n == "READ-ONLY") return simple(CodeKind::ReadOnly);
    if (n == "READ-WRITE") return simple(CodeKind::ReadWrite);
    if (n == "TRYCREATE") return simple(CodeKind::TryCreate);
    if (n == "UIDNOTSTICKY") return simple(CodeKind::UidNotSticky);
    if (n == "NOMODSEQ") return simple(CodeKind::Other);
    if (n == "BADCHARSET") {
        code.kind = CodeKind::BadCharset;
        // The charset list is optional: a bare BADCHARSET leaves `texts` empty, but once a space
        // follows, at least one charset in parentheses is required.
        if (accept(' ')) {
            expect('(');
            while (true) {
                code.texts.push_back(astring());
                if (accept(')')) break;
                sp();
            }
        }
        return code;
    }
    if (n == "CAPABILITY") {
        code.kind = CodeKind::Capability;
        while (accept(' ')) code.texts.emplace_back(atom());
        // Unlike the untagged CAPABILITY response, the code form needs at least one name.
        if (code.texts.empty()) throw Bad{};
        return code;
    }
    if (n == "PERMANENTFLAGS") {
        code.kind = CodeKind::PermanentFlags;
        sp();
        code.texts = flag_list();
        return code;
    }
    if (n == "UIDNEXT" || n == "UIDVALIDITY" || n == "UNSEEN") {
        code.kind = n == "UIDNEXT" ? CodeKind::UidNext : n == "UIDVALIDITY" ? CodeKind::UidValidity : CodeKind::Unseen;
        sp();
        // Zero is refused for these three, so a `number` of 0 in a ResponseCode means that no
        // value was stored.
        code.number = nz_number();
        return code;
    }
    if (n == "HIGHESTMODSEQ") {
        sp();
        // The value is read to check it and move past it, then dropped: it may need 64 bits, while
        // `number` holds 32.
        number64();
        return simple(CodeKind::Other);
    }
    if (n == "APPENDUID") {
        code.kind = CodeKind::AppendUid;
        sp();
        code.number = nz_number();
        sp();
        code.set = uid_set();
        return code;
    }
    if (n == "COPYUID") {
        code.kind = CodeKind::CopyUid;
        sp();
        // "COPYUID 38505 304,319:320 3956:3958" gives number 38505, a `set` of 304 and the range
        // 319 to 320, and a `dest` of the range 3956 to 3958. The sizes of the two sets are not
        // compared here.
        code.number = nz_number();
        sp();
        code.set = uid_set();
        sp();
        code.dest = uid_set();
        return code;
    }
    return std::nullopt;
}

// Entered after "* " has been consumed. A leading digit means a message number or count before the
// keyword; otherwise the keyword comes first. Both branches must end at the line break, which also
// rejects a longer word that merely begins with a known one, such as EXISTSX.
ImapResponse Parser::untagged() {
    ImapResponse r;
    using K = ImapResponse::Kind;
    if (peek() >= '0' && peek() <= '9') {
        r.number = number();
        sp();
        if (accept_word("EXISTS")) {
            r.kind = K::Exists;
        } else if (accept_word("RECENT")) {
            r.kind = K::Recent;
        } else if (accept_word("EXPUNGE")) {
            r.kind = K::Expunge;
            // EXPUNGE and FETCH name a message by sequence number, which starts at 1; EXISTS and
            // RECENT are counts, where 0 is valid.
            if (r.number == 0) throw Bad{};
        } else if (accept_word("FETCH ")) {
            r.kind = K::Fetch;
            if (r.number == 0) throw Bad{};
            expect('(');
            // Room for as many items as the FETCH before had: the answers to
            // one command mostly carry the same items, and growing the list
            // an item at a time would move each item several times. Bounded,
            // so that one answer of very many items does not make every later
            // one set aside room for as many.
            constexpr size_t kMostItemsAhead = 16;
            // Kept per thread, so parsers on different threads need no lock. After a FETCH of 40
            // items this holds 40, yet the next one reserves 16; a FETCH that fails to parse
            // leaves it unchanged.
            thread_local size_t items_before = 1;
            r.attrs.reserve(std::min(items_before, kMostItemsAhead));
            while (true) {
                // The reference stays valid during the call because fetch_attr does not touch the
                // list itself.
                fetch_attr(r.attrs.emplace_back());
                if (accept(')')) break;
                sp();
            }
            items_before = r.attrs.size();
        } else {
            throw Bad{};
        }
        crlf();
        return r;
    }
    auto word = ascii::upper(atom());
    if (word == "OK" || word == "NO" || word == "BAD" || word == "PREAUTH" || word == "BYE") {
        r.kind = K::Status;
        // The condition above admits five words, so the last arm can only be BYE.
        r.status = word == "OK" ? Status::Ok : word == "NO" ? Status::No : word == "BAD" ? Status::Bad
                 : word == "PREAUTH" ? Status::PreAuth : Status::Bye;
        if (accept(' ')) r.text = resp_text();
    } else if (word == "CAPABILITY") {
        r.kind = K::Capability;
        while (accept(' ')) r.texts.emplace_back(atom());
    } else if (word == "FLAGS") {
        r.kind = K::Flags;
        sp();
        r.texts = flag_list();
    } else if (word == "LIST" || word == "LSUB") {
        r.kind = word == "LIST" ? K::List : K::Lsub;
        sp();
        r.texts = flag_list();
        sp();
        // A NIL delimiter means the mailbox name has no hierarchy; `delimiter` then stays absent,
        // which differs from an empty string.
        if (at_nil()) {
            pos_ += 3;
        } else {
            r.delimiter = quoted();
        }
        sp();
        r.mailbox = astring();
    } else if (word == "SEARCH") {
        // A search without matches comes as a bare "* SEARCH" and leaves `numbers` empty.
        r.kind = K::Search;
        while (accept(' ')) r.numbers.push_back(nz_number());
    } else if (word == "STATUS") {
        r.kind = K::StatusData;
        sp();
        r.mailbox = astring();
        sp();
        expect('(');
        if (!accept(')')) {
            while (true) {
                StatusItem item;
                item.name = ascii::upper(atom());
                sp();
                // Read as 64 bits, since a status item may exceed the 32-bit range that number()
                // enforces.
                item.value = number64();
                r.items.push_back(std::move(item));
                if (accept(')')) break;
                sp();
            }
        }
    } else {
        throw Bad{};
    }
    crlf();
    return r;
}

// "+" and "*" are tested first because what remains is taken as a tag.
ImapResponse Parser::response() {
    ImapResponse r;
    if (accept('+')) {
        r.kind = ImapResponse::Kind::Continuation;
        if (accept(' ')) r.text = resp_text();
        crlf();
        return r;
    }
    if (accept('*')) {
        sp();
        return untagged();
    }
    r.kind = ImapResponse::Kind::Tagged;
    // A tag may hold "]", which atoms here may not, but not "+". With "A+1 OK" the tag stops at
    // "A" and the missing space fails the parse.
    r.tag = std::string(take_while([](unsigned char c) { return (is_atom_char(c) || c == ']') && c != '+'; }));
    sp();
    auto word = ascii::upper(atom());
    if (word == "OK") r.status = Status::Ok;
    else if (word == "NO") r.status = Status::No;
    else if (word == "BAD") r.status = Status::Bad;
    else throw Bad{};
    // The text is optional: "A1 OK" followed directly by the line break is accepted, with `text`
    // left empty.
    if (accept(' ')) r.text = resp_text();
    crlf();
    return r;
}

}  // namespace grammar

using grammar::Bad;
using grammar::Parser;

std::optional<ParseOutcome> parse_response(std::string_view bytes) { return parse_response(bytes, nullptr); }

// Bytes after the first response are not an error; `consumed` tells where it ended. Detached
// literals do not count towards it, as their bytes are not in `bytes`. Their contents are moved
// out while parsing, so even a failed parse may leave some entries emptied and marked taken.
std::optional<ParseOutcome> parse_response(std::string_view bytes, std::vector<DetachedLiteral>* detached) {
    Parser p(bytes, detached);
    try {
        ParseOutcome out;
        out.response = p.response();
        out.consumed = p.pos();
        return out;
    } catch (const Bad&) {
        return std::nullopt;
    }
}

std::string describe_response(const ImapResponse& r) {
    using K = ImapResponse::Kind;
    std::string out;
    // Shows a code by name without its values: a tagged completion may read "A1 OK [READ-WRITE]
    // done", and a UIDNEXT code appears as "[UIDNEXT]".
    auto with_text = [&](std::string head) {
        if (r.text.code) head += " [" + r.text.code->name + "]";
        if (r.text.text) head += " " + *r.text.text;
        return head;
    };
    switch (r.kind) {
        case K::Tagged: return with_text(r.tag + " " + std::string(status_name(r.status)));
        case K::Status: return with_text("* " + std::string(status_name(r.status)));
        case K::Continuation: return with_text("+");
        case K::Capability: out = "* CAPABILITY"; break;
        case K::Expunge: return "* " + std::to_string(r.number) + " EXPUNGE";
        case K::Exists: return "* " + std::to_string(r.number) + " EXISTS";
        case K::Recent: return "* " + std::to_string(r.number) + " RECENT";
        case K::Fetch: return "* " + std::to_string(r.number) + " FETCH (" + std::to_string(r.attrs.size()) + " attributes)";
        case K::Flags: out = "* FLAGS"; break;
        case K::List: return "* LIST \"" + r.mailbox + "\"";
        case K::Lsub: return "* LSUB \"" + r.mailbox + "\"";
        case K::Search: return "* SEARCH (" + std::to_string(r.numbers.size()) + " numbers)";
        case K::StatusData: return "* STATUS \"" + r.mailbox + "\"";
    }
    // Reached by the two kinds that break out of the switch, CAPABILITY and FLAGS, whose words are
    // joined with spaces.
    for (auto& t : r.texts) out += " " + t;
    return out;
}

}  // namespace pevo_core::imap
