/*
 * Decides whether a string is a well-formed e-mail address and, when it is not, which reason to
 * report. check_addr_spec runs its tests in a fixed order and returns at the first failure: text
 * validity, angle brackets, the split at the last "@", then the local part and the domain. The
 * helpers keep no state and judge syntax only, so nothing is trimmed or looked up on the network.
 * Some later tests rely on the earlier ones having passed.
 */
#include "core/address.h"

#include "core/ascii.h"
#include "core/unicode.h"

#include <arpa/inet.h>

#include <string>

namespace pevo_core::address {

namespace {

// RFC 5321 section 4.5.3.1: size limits of the two halves.
constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxDomain = 255;
constexpr size_t kMaxLabel = 63;

// RFC 5322 section 3.2.3 atext; bytes of UTF-8 sequences count as letters (RFC 6531).
bool is_atext(unsigned char c) { return ascii::is_atext(c) || c >= 0x80; }

// Dots may only separate non-empty runs of atext: ".a", "a." and "a..b" are refused, "a.b" passes.
bool valid_dot_atom(std::string_view s) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    char prev = 0;
    for (char ch : s) {
        if (ch == '.') {
            if (prev == '.') return false;
        } else if (!is_atext(static_cast<unsigned char>(ch))) {
            return false;
        }
        prev = ch;
    }
    return true;
}

// RFC 5321 Quoted-string: qtextSMTP and quoted-pairSMTP between double quotes.
bool valid_quoted_string(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    // The bounds leave out the outer quotes, so a quote met inside the loop is an unescaped one
    // and ends the check.
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            if (i + 2 >= s.size()) return false;  // the escape would take the closing quote
            auto n = static_cast<unsigned char>(s[i + 1]);
            // An escape covers printable ASCII only; a UTF-8 byte may stand in the string
            // unescaped but not after a backslash.
            if (n < 32 || n > 126) return false;
            ++i;
        } else if (c == '"') {
            return false;
        } else if (c < 32 || c == 127) {
            return false;
        }
    }
    return true;
}

bool valid_ipv4(std::string_view s) {
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t start = i;
        int value = 0;
        // Stops after three digits, which also keeps value small. In "1234" the fourth digit is
        // then found where a dot must stand, and the text is refused.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
            value = value * 10 + (s[i] - '0');
            ++i;
        }
        // No digits here means empty input, two dots in a row or a dot at the end.
        if (i == start || value > 255) return false;
        ++parts;
        if (i == s.size()) break;
        if (s[i] != '.' || parts == 4) return false;
        ++i;
    }
    return parts == 4;
}

bool valid_address_literal(std::string_view s) {
    // s is the text between "[" and "]" (RFC 5321 section 4.1.3).
    constexpr std::string_view kIpv6 = "IPv6:";
    // The tag is matched with its exact case. Anything else, a bare "IPv6:" included, goes to the
    // IPv4 check and fails there.
    if (s.size() > kIpv6.size() && s.substr(0, kIpv6.size()) == kIpv6) {
        // inet_pton needs a terminated string. A NUL inside would cut the text short, but
        // check_addr_spec has already refused control characters.
        std::string text(s.substr(kIpv6.size()));
        in6_addr addr{};
        return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
    }
    return valid_ipv4(s);
}

// Checks label by label. A single label such as "localhost" passes; a dot at the end leaves an
// empty label and fails.
bool valid_host_name(std::string_view s) {
    if (s.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view label = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (label.empty() || label.size() > kMaxLabel) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char ch : label) {
            auto c = static_cast<unsigned char>(ch);
            // Bytes from 0x80 up pass, so internationalised names are accepted in UTF-8 form; an
            // underscore is not.
            if (!ascii::is_alnum(c) && c != '-' && c < 0x80) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Works on code points because U+0080 to U+009F take two bytes in UTF-8, and their second byte
// also occurs inside ordinary letters.
bool has_control_character(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = unicode::next_scalar(s, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

// Angle brackets outside a quoted string: nothing when there are none.
std::optional<AddressProblem> check_angle_brackets(std::string_view s) {
    bool quoted = false;
    bool seen = false;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            // Skips the escaped character, so that \" does not end the quoted part.
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            seen = true;
            ++depth;
        } else if (c == '>') {
            seen = true;
            if (depth == 0) return AddressProblem::UnbalancedAngleBracket;
            --depth;
        }
    }
    // An opening bracket was left without its partner. A ">" that comes too early has already
    // returned above.
    if (depth != 0) return AddressProblem::UnbalancedAngleBracket;
    // Balanced brackets make a mailbox ("Name <a@b>"), not an address.
    if (seen) return AddressProblem::InvalidInput;
    return std::nullopt;
}

}  // namespace

// The switch has no default, so a compiler can warn about an enumerator without a text; the last
// return serves values outside the enum.
std::string_view reason_text(AddressProblem problem) {
    switch (problem) {
    case AddressProblem::MissingParts: return "Missing domain or user";
    case AddressProblem::InvalidUser: return "Invalid email user";
    case AddressProblem::InvalidDomain: return "Invalid email domain";
    case AddressProblem::UnbalancedAngleBracket: return "Unbalanced angle bracket";
    case AddressProblem::InvalidInput: return "Invalid input";
    }
    return "Invalid input";
}

std::optional<AddressProblem> check_addr_spec(std::string_view address) {
    if (address.empty()) return AddressProblem::MissingParts;
    // UTF-8 validity comes first, so the control character scan decodes only well-formed text.
    if (!unicode::is_valid_utf8(address) || has_control_character(address))
        return AddressProblem::InvalidInput;
    if (auto bracket = check_angle_brackets(address)) return bracket;

    // The last "@" splits, since a quoted local part may hold one: "a@b"@c.d has the local part
    // "a@b" with its quotes. Unquoted, a@b@c fails as InvalidUser, because "@" is not atext.
    size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size())
        return AddressProblem::MissingParts;
    std::string_view local = address.substr(0, at);
    std::string_view domain = address.substr(at + 1);

    // Both limits count bytes, not characters, so a non-ASCII letter uses up two or more.
    if (local.size() > kMaxLocalPart) return AddressProblem::InvalidUser;
    bool local_ok = local.front() == '"' ? valid_quoted_string(local) : valid_dot_atom(local);
    if (!local_ok) return AddressProblem::InvalidUser;

    if (domain.size() > kMaxDomain) return AddressProblem::InvalidDomain;
    bool domain_ok = domain.front() == '['
                         ? domain.size() >= 2 && domain.back() == ']' &&
                               valid_address_literal(domain.substr(1, domain.size() - 2))
                         : valid_host_name(domain);
    if (!domain_ok) return AddressProblem::InvalidDomain;
    return std::nullopt;
}

}  // namespace pevo_core::address
