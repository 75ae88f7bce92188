// The FETCH data of a response: envelopes, body structures (RFC 3501 section
// 7.4.2), body sections and the attributes that carry them.
#include "core/imap/response_parser.h"

namespace pevo_core::imap::grammar {

// Reads the parenthesised data of a FETCH into envelopes, body structures, sections and
// attributes. fetch_attr matches an item's name and hands its value to the reader for that shape;
// body() calls itself for nested parts and envelope() for an enclosed message. They share the
// parser's position and its nesting depth, which enter and leave must keep paired on the normal
// path. body_or_skip restores both after a body that nests too deep, which is why fetch_attr
// reaches body() through it. NIL becomes an absent value, while "()" in place of an address list
// gives a present but empty one.
std::optional<std::vector<EnvelopeAddress>> Parser::address_list() {
    if (at_nil()) {
        pos_ += 3;
        return std::nullopt;
    }
    expect('(');
    std::vector<EnvelopeAddress> out;
    while (!accept(')')) {
        expect('(');
        EnvelopeAddress& a = out.emplace_back();  // filled in place: no move per address
        a.name = nstring();
        sp();
        a.adl = nstring();
        sp();
        a.mailbox = nstring();
        sp();
        a.host = nstring();
        expect(')');
        accept(' ');  // some servers separate the addresses with a space
    }
    return out;
}

// The ten fields have no names on the wire, so their order alone tells them apart: the reads below
// must stay in this sequence. A missing field fails the parse; an absent one has to be sent as
// NIL.
Envelope Parser::envelope() {
    expect('(');
    Envelope e;
    e.date = nstring();
    sp();
    e.subject = nstring();
    sp();
    e.from = address_list();
    sp();
    e.sender = address_list();
    sp();
    e.reply_to = address_list();
    sp();
    e.to = address_list();
    sp();
    e.cc = address_list();
    sp();
    e.bcc = address_list();
    sp();
    e.in_reply_to = nstring();
    sp();
    e.message_id = nstring();
    expect(')');
    return e;
}

// NIL gives no list; otherwise at least one name and value pair is required. ("charset" "utf-8")
// gives one pair, and a name without a value fails.
std::optional<BodyParams> Parser::body_params() {
    if (at_nil()) {
        pos_ += 3;
        return std::nullopt;
    }
    expect('(');
    BodyParams out;
    while (true) {
        auto name = string();
        sp();
        auto value = string();
        out.emplace_back(std::move(name), std::move(value));
        if (accept(')')) return out;
        sp();
    }
}

// Checks the form of the value while passing over it. Its depth counts on top of that of the
// bodies around it, so a deeply nested extension also raises TooDeep and makes body_or_skip give
// up the structure.
void Parser::skip_extension() {
    enter();
    if (accept('(')) {
        while (true) {
            skip_extension();
            if (accept(')')) break;
            sp();
        }
    } else if (peek() >= '0' && peek() <= '9') {
        // Numbers are tested before nstring, which accepts just NIL, a quoted string or a literal.
        number64();
    } else {
        nstring();
    }
    leave();
}

void Parser::body_ext_tail(BodyStructure& b) {
    // The fields can be cut off after any one of them, but not left out in the middle. A missing
    // space therefore means the end of the data, and the caller checks the closing parenthesis.
    if (!accept(' ')) return;
    if (at_nil()) {
        pos_ += 3;
    } else {
        expect('(');
        BodyDisposition d;
        d.type = string();
        sp();
        d.params = body_params();
        expect(')');
        b.disposition = std::move(d);
    }
    if (!accept(' ')) return;
    // The language is either a list or a single string; both end up in the same vector, and NIL
    // leaves it empty.
    if (accept('(')) {
        while (true) {
            b.language.push_back(string());
            if (accept(')')) break;
            sp();
        }
    } else if (auto l = nstring()) {
        b.language.push_back(std::move(*l));
    }
    if (!accept(' ')) return;
    b.location = nstring();
    while (accept(' ')) skip_extension();
}

// A multipart starts with another parenthesis, its first part, while a single part starts with its
// type as a string. The next byte after the opening one is thus enough to choose the branch.
BodyStructure Parser::body() {
    enter();
    expect('(');
    BodyStructure b;
    if (peek() == '(') {
        b.kind = BodyStructure::Kind::Multipart;
        b.type = "multipart";
        while (peek() == '(') {
            b.children.push_back(body());
            accept(' ');  // some servers put a space between the parts
        }
        // The loop above has already consumed the space before the subtype, so no sp() belongs
        // here.
        b.subtype = string();
        if (accept(' ')) {
            b.params = body_params();
            body_ext_tail(b);
        }
    } else {
        b.type = string();
        sp();
        b.subtype = string();
        sp();
        b.params = body_params();
        sp();
        b.id = nstring();
        sp();
        b.description = nstring();
        sp();
        b.encoding = string();
        sp();
        b.octets = number();
        // These two forms carry more fields between the size and the extension data. They must be
        // read before the md5 test below, which would otherwise take the envelope or line count
        // for it. An attached message adds its envelope, its own body as the single child, and its
        // line count.
        if (ascii::iequals(b.type, "message") && ascii::iequals(b.subtype, "rfc822")) {
            b.kind = BodyStructure::Kind::Message;
            sp();
            b.envelope = envelope();
            sp();
            b.children.push_back(body());
            sp();
            b.lines = number();
        } else if (ascii::iequals(b.type, "text")) {
            b.kind = BodyStructure::Kind::Text;
            sp();
            b.lines = number();
        }
        if (accept(' ')) {
            b.md5 = nstring();
            body_ext_tail(b);
        }
    }
    expect(')');
    // Not reached when something throws, so whoever catches an exception and goes on must restore
    // the depth itself.
    leave();
    return b;
}

std::optional<BodyStructure> Parser::body_or_skip() {
    // Both are saved because the exception leaves the position somewhere inside the structure and
    // the depth at the level where it stopped.
    size_t start = pos_;
    int depth = depth_;
    try {
        return body();
    } catch (const TooDeep&) {
        pos_ = start;
        depth_ = depth;
    }
    // Counts the open parentheses instead of recursing. In ("a)b" (1)) the count goes 1, 2, 1, 0,
    // as the one inside the quotes is not seen. The first byte is "(", since body() accepted it
    // before it could go too deep, so the loop does not end after one step.
    size_t open = 0;
    do {
        int c = peek();
        if (c < 0 || c == '\r' || c == '\n') throw Bad{};
        // Strings and literals are read whole, because their bytes may include parentheses or, in
        // a literal, line breaks.
        if (c == '"') {
            quoted();
        } else if (at_literal()) {
            literal();
        } else {
            if (c == '(') ++open;
            if (c == ')' && open-- == 0) throw Bad{};
            ++pos_;
        }
    } while (open > 0);
    return std::nullopt;
}

Section Parser::section() {
    expect('[');
    Section sec;
    // "[]" is the whole message: no part numbers and the kind Full.
    if (accept(']')) return sec;
    // Stays true when no number came or the last one was followed by a dot, so a keyword must
    // follow. "1.2" gives the part 1, 2 and the kind Full; "1.2.MIME" gives the same part with the
    // kind Mime; "1." fails.
    bool kind_follows = true;
    while (peek() >= '0' && peek() <= '9') {
        sec.part.push_back(nz_number());
        if (!accept('.')) {
            kind_follows = false;
            break;
        }
        // "1.2" goes on with a number, "1.MIME" with the kind
    }
    if (!kind_follows) {
        expect(']');
        return sec;
    }
    // The longest name is tried first: accept_word compares just a prefix, so HEADER would also
    // match the start of both longer names and leave the rest unread.
    if (accept_word("HEADER.FIELDS.NOT")) {
        sec.kind = Section::Kind::HeaderFieldsNot;
    } else if (accept_word("HEADER.FIELDS")) {
        sec.kind = Section::Kind::HeaderFields;
    } else if (accept_word("HEADER")) {
        sec.kind = Section::Kind::Header;
    } else if (accept_word("TEXT")) {
        sec.kind = Section::Kind::Text;
    } else if (accept_word("MIME") && !sec.part.empty()) {
        sec.kind = Section::Kind::Mime;
    } else {
        throw Bad{};
    }
    if (sec.kind == Section::Kind::HeaderFields || sec.kind == Section::Kind::HeaderFieldsNot) {
        sp();
        expect('(');
        // Room for the usual lists at once, which would otherwise grow the
        // vector four times for a dozen names.
        sec.fields.reserve(16);
        while (true) {
            sec.fields.push_back(astring());
            if (accept(')')) break;
            sp();
        }
    }
    expect(']');
    return sec;
}

void Parser::fetch_attr(FetchAttr& a) {
    using K = FetchAttr::Kind;
    // Each name is tried only when its first letter is next: a response
    // holds several items, and most of the names are tried for each.
    const char first = at_end() ? '\0' : ascii::to_upper(s_[pos_]);
    // Most names include the space after them, so that "RFC822 " cannot match the start of
    // "RFC822.SIZE" and the value begins right at the position.
    auto named = [&](std::string_view word) { return first == word[0] && accept_word(word); };
    if (named("UID ")) {
        a.kind = K::Uid;
        a.number = nz_number();
    } else if (named("FLAGS ")) {
        a.kind = K::Flags;
        a.flags = flag_list();
    } else if (named("INTERNALDATE ")) {
        a.kind = K::InternalDate;
        a.text = string();
    } else if (named("RFC822.SIZE ")) {
        a.kind = K::Rfc822Size;
        // Limited to 32 bits by number(), although the field is wider; a larger size fails the
        // whole response.
        a.number = number();
    } else if (named("RFC822.HEADER ")) {
        a.kind = K::Rfc822Header;
        a.data = nstring();
    } else if (named("RFC822.TEXT ")) {
        a.kind = K::Rfc822Text;
        a.data = nstring();
    } else if (named("RFC822 ")) {
        a.kind = K::Rfc822;
        a.data = nstring();
    } else if (named("ENVELOPE ")) {
        a.kind = K::Envelope;
        a.envelope = envelope();
    } else if (named("BODYSTRUCTURE ")) {
        a.kind = K::BodyStructure;
        a.body = body_or_skip();
    } else if (named("BODY[")) {
        // The match consumed the "[", which section() expects to read itself.
        --pos_;
        a.kind = K::BodySection;
        a.section = section();
        // The offset of a partial fetch: "BODY[]<0>" sets `origin` to 0, which differs from an
        // absent one.
        if (accept('<')) {
            a.origin = number();
            expect('>');
        }
        sp();
        a.data = nstring();
    } else if (named("BODY ")) {
        a.kind = K::BodyStructure;
        a.body = body_or_skip();
    } else if (named("MODSEQ ")) {
        a.kind = K::ModSeq;
        // The value stands in parentheses of its own, as in "MODSEQ (624140003)".
        expect('(');
        a.number = number64();
        expect(')');
    } else {
        // An attribute of an extension or a provider (X-GM-LABELS and the
        // like): kept by name, its value skipped.
        a.kind = K::Other;
        a.text = ascii::upper(atom());
        sp();
        skip_value();
    }
}

// Recursion is bounded by the same depth limit as for bodies, but TooDeep is not caught on this
// path before parse_response, so the whole response is refused.
void Parser::skip_value() {
    enter();
    if (accept('(')) {
        while (!accept(')')) {
            skip_value();
            // The space is optional, so neighbouring lists as in "(a)(b)" pass as well. The loop
            // still ends, because each call consumes at least one byte or throws.
            accept(' ');
        }
    } else if (peek() == '"' || at_literal()) {
        string();
    } else {
        // Wider than an atom: backslashes, "]" and 8-bit bytes are included, so flags such as
        // \Inbox pass as one word.
        take_while([](unsigned char c) { return c > ' ' && c != '(' && c != ')' && c != 0x7F; });
    }
    leave();
}

}  // namespace pevo_core::imap::grammar
