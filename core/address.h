// Syntax check of an e-mail address (the addr-spec of RFC 5322, with the
// length limits of RFC 5321 and UTF-8 text as RFC 6531 allows it). Used for
// SMTP envelope addresses and the addresses a read receipt may be sent to.
#pragma once

#include <optional>
#include <string_view>

namespace pevo_core::address {

// Why an address was refused; `reason_text` gives the text shown to the user.
enum class AddressProblem {
    MissingParts,            // no "@", or nothing before or after it
    InvalidUser,             // the local part is neither a dot-atom nor a quoted string
    InvalidDomain,           // the domain is neither a host name nor an address literal
    UnbalancedAngleBracket,  // "<" and ">" do not pair up
    InvalidInput,            // control characters, invalid UTF-8, a bracketed mailbox
};

std::string_view reason_text(AddressProblem problem);

// Nothing when `address` (taken as it stands, not trimmed) is a valid addr-spec.
std::optional<AddressProblem> check_addr_spec(std::string_view address);

inline bool is_valid_addr_spec(std::string_view address) {
    return !check_addr_spec(address).has_value();
}

}  // namespace pevo_core::address
