// The response grammar's parser, shared by the files that define its parts:
// the lexical steps here, the status and untagged responses in response.cpp,
// the FETCH data (envelopes, body structures, sections) in response_fetch.cpp.
// Not for use outside them.
#pragma once

#include "core/ascii.h"
#include "core/imap/response.h"
#include "core/unicode.h"

#include <array>
#include <charconv>

namespace pevo_core::imap::grammar {

// Deeper nesting than this (body structures, address lists) is refused: no
// real message nests this far, and the recursion must stay bounded.
inline constexpr int kMaxDepth = 64;

// A table, as every word of a response is scanned a byte at a time.
inline constexpr auto kAtomChars = [] {
    std::array<bool, 256> t{};
    for (int c = 0x21; c < 0x7F; ++c) t[c] = true;
    for (unsigned char c : std::string_view("(){ %*\"\\]")) t[c] = false;
    return t;
}();

inline bool is_atom_char(unsigned char c) { return kAtomChars[c]; }

// The bytes that end a run of plain text inside a quoted string.
inline constexpr auto kQuotedStops = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("\"\\\r\n")) t[c] = true;
    return t;
}();

struct Bad {};  // thrown inside the parser only, caught in parse_response
struct TooDeep : Bad {};  // nesting past kMaxDepth

class Parser {
public:
    explicit Parser(std::string_view s, std::vector<DetachedLiteral>* detached = nullptr)
        : s_(s), detached_(detached) {}

    size_t pos() const { return pos_; }

    bool at_end() const { return pos_ >= s_.size(); }
    int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[pos_]); }

    void expect(char c) {
        if (peek() != static_cast<unsigned char>(c)) throw Bad{};
        ++pos_;
    }
    bool accept(char c) {
        if (peek() == static_cast<unsigned char>(c)) {
            ++pos_;
            return true;
        }
        return false;
    }
    void sp() { expect(' '); }

    void crlf() {
        accept('\r');
        expect('\n');
    }

    // The next word made of `pred` characters, at least one.
    template <typename Pred>
    std::string_view take_while(Pred pred) {
        size_t start = pos_;
        while (!at_end() && pred(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (pos_ == start) throw Bad{};
        return s_.substr(start, pos_ - start);
    }

    std::string_view atom() { return take_while(is_atom_char); }

    // Looks ahead for a case-insensitive keyword without consuming it.
    bool looking_at(std::string_view word) const {
        if (s_.size() - pos_ < word.size()) return false;
        return ascii::iequals(s_.substr(pos_, word.size()), word);
    }
    bool accept_word(std::string_view word) {
        if (!looking_at(word)) return false;
        pos_ += word.size();
        return true;
    }
    void expect_word(std::string_view word) {
        if (!accept_word(word)) throw Bad{};
    }

    uint64_t number64() {
        auto digits = take_while([](unsigned char c) { return c >= '0' && c <= '9'; });
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec != std::errc() || p != digits.data() + digits.size()) throw Bad{};
        return v;
    }
    uint32_t number() {
        uint64_t v = number64();
        if (v > 0xFFFFFFFFull) throw Bad{};
        return static_cast<uint32_t>(v);
    }
    uint32_t nz_number() {
        uint32_t v = number();
        if (v == 0) throw Bad{};
        return v;
    }

    std::string quoted() {
        expect('"');
        std::string out;
        while (true) {
            // Plain bytes are taken as one run: only a quote, a backslash or
            // a line end stops it.
            size_t run = pos_;
            while (run < s_.size() && !kQuotedStops[static_cast<unsigned char>(s_[run])]) ++run;
            out.append(s_.data() + pos_, run - pos_);
            pos_ = run;
            int c = peek();
            if (c < 0 || c == '\r' || c == '\n') throw Bad{};
            ++pos_;
            if (c == '"') return out;
            int e = peek();
            if (e != '"' && e != '\\') throw Bad{};
            ++pos_;
            out += static_cast<char>(e);
        }
    }

    // A literal, or a binary literal ("~{n}", RFC 3516): some servers send the
    // latter for a message holding NUL bytes even to a client that asked for
    // BODY[], not BINARY[].
    bool at_literal() const {
        if (peek() == '{') return true;
        return peek() == '~' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{';
    }

    std::string literal() {
        accept('~');
        expect('{');
        uint64_t n = number64();
        accept('+');
        expect('}');
        crlf();
        if (detached_) {
            for (auto& d : *detached_) {
                if (d.offset != pos_) continue;
                // Taken once: a second read of the same literal (after the
                // parser went back) cannot give the bytes again.
                if (d.taken || d.bytes.size() != n) throw Bad{};
                d.taken = true;
                return std::move(d.bytes);
            }
        }
        if (n > s_.size() - pos_) throw Bad{};
        std::string out(s_.substr(pos_, n));
        pos_ += n;
        return out;
    }

    bool at_nil() const {
        if (!looking_at("NIL")) return false;
        size_t after = pos_ + 3;
        return after >= s_.size() || !is_atom_char(static_cast<unsigned char>(s_[after]));
    }

    std::string string() {
        if (peek() == '"') return quoted();
        if (at_literal()) return literal();
        throw Bad{};
    }

    std::optional<std::string> nstring() {
        if (at_nil()) {
            pos_ += 3;
            return std::nullopt;
        }
        return string();
    }

    std::string astring() {
        if (peek() == '"' || at_literal()) return string();
        return std::string(take_while([](unsigned char c) { return is_atom_char(c) || c == ']'; }));
    }

    // flag: "\" atom, "\*" or a keyword atom.
    std::string flag() {
        std::string out;
        if (accept('\\')) {
            out = "\\";
            if (accept('*')) return "\\*";
        }
        out += atom();
        return out;
    }

    std::vector<std::string> flag_list() {
        expect('(');
        std::vector<std::string> out;
        if (accept(')')) return out;
        while (true) {
            out.push_back(flag());
            if (accept(')')) return out;
            sp();
        }
    }

    // resp-text = ["[" resp-text-code "]" SP] text, with the text optional.
    RespText resp_text() {
        RespText rt;
        if (peek() == '[') {
            size_t save = pos_;
            ++pos_;
            std::optional<ResponseCode> code;
            try {
                code = resp_code();
            } catch (const Bad&) {
                code.reset();  // a malformed code is kept as text, like an unknown one
            }
            if (code && accept(']')) {
                rt.code = std::move(code);
                if (!accept(' ')) {
                    line_end_check();
                    return rt;
                }
            } else {
                // A code this parser does not know stays in the text, where
                // response_code_name finds it.
                pos_ = save;
            }
        }
        size_t start = pos_;
        while (!at_end() && s_[pos_] != '\r' && s_[pos_] != '\n') ++pos_;
        if (pos_ > start) rt.text = unicode::to_valid_utf8(s_.substr(start, pos_ - start));
        return rt;
    }

    void line_end_check() const {
        if (peek() != '\r' && peek() != '\n') throw Bad{};
    }

    UidSet uid_set() {
        UidSet set;
        while (true) {
            UidSetMember m;
            m.first = nz_number();
            m.last = m.first;
            if (accept(':')) {
                m.last = nz_number();
                m.is_range = true;
            }
            set.push_back(m);
            if (!accept(',')) return set;
        }
    }

    // Gives the code, or nothing when its name is unknown; throws when a known
    // code is malformed.
    std::optional<ResponseCode> resp_code();

    void enter() {
        if (++depth_ > kMaxDepth) throw TooDeep{};
    }
    void leave() { --depth_; }

    std::optional<std::vector<EnvelopeAddress>> address_list();

    Envelope envelope();

    std::optional<BodyParams> body_params();

    // Skips one body-extension value (nstring, number or a list of them).
    void skip_extension();

    // Extension fields shared by single and multipart bodies, after md5 or the
    // multipart parameters: disposition, language, location, further extensions.
    void body_ext_tail(BodyStructure& b);

    BodyStructure body();

    // A body structure nested deeper than kMaxDepth (a hostile message can
    // make a server send one) is passed over without recursion and given as
    // none: the rest of the FETCH, and so the message's row, still counts.
    std::optional<BodyStructure> body_or_skip();

    Section section();

    // Fills `a`, a new element of the response's list: parsed in place, as
    // a FETCH item (an envelope, a body structure) is large to move.
    void fetch_attr(FetchAttr& a);

    // Skips one value of any form: a parenthesised list, a string, a literal,
    // or a word (atoms, numbers, flags such as \Inbox).
    void skip_value();

    ImapResponse untagged();

    ImapResponse response();

private:
    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::vector<DetachedLiteral>* detached_ = nullptr;
};

}  // namespace pevo_core::imap::grammar
