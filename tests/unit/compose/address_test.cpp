#include "core/address.h"

#include <gtest/gtest.h>

using namespace pevo_core::address;
using namespace std::string_literals;

TEST(AddrSpec, AcceptsTheAddrSpecForms) {
    const std::string good[] = {
        "user@example.com",
        "a@b",
        "first.last+tag@sub.example.co.uk",
        "!#$%&'*+-/=?^_`{|}~@example.org",
        "\"john doe\"@example.com",
        "\"a@b\"@example.com",
        "\"quote\\\"inside\"@example.com",
        "user@localhost",
        "user@[192.0.2.1]",
        "user@[IPv6:2001:db8::1]",
        "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9@\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.\xD8\xB4\xD8\xA8\xD9\x83\xD8\xA9",
        "user@xn--bcher-kva.example",
        std::string(64, 'a') + "@" + std::string(63, 'b') + ".com",
    };
    for (const auto& a : good) EXPECT_EQ(check_addr_spec(a), std::nullopt) << a;
}

TEST(AddrSpec, RefusesWithTheReason) {
    struct Case { std::string address; AddressProblem problem; };
    const Case cases[] = {
        {"", AddressProblem::MissingParts},
        {"plainaddress", AddressProblem::MissingParts},
        {"@example.com", AddressProblem::MissingParts},
        {"user@", AddressProblem::MissingParts},
        {"@", AddressProblem::MissingParts},
        {".user@example.com", AddressProblem::InvalidUser},
        {"user.@example.com", AddressProblem::InvalidUser},
        {"us..er@example.com", AddressProblem::InvalidUser},
        {"us er@example.com", AddressProblem::InvalidUser},
        {"a,b@example.com", AddressProblem::InvalidUser},
        {"a@b@example.com", AddressProblem::InvalidUser},
        {"\"unterminated@example.com", AddressProblem::InvalidUser},
        {"\"bad\\\"@example.com", AddressProblem::InvalidUser},
        {std::string(65, 'a') + "@example.com", AddressProblem::InvalidUser},
        {"user@-example.com", AddressProblem::InvalidDomain},
        {"user@example-.com", AddressProblem::InvalidDomain},
        {"user@example..com", AddressProblem::InvalidDomain},
        {"user@example.com.", AddressProblem::InvalidDomain},
        {"user@exa mple.com", AddressProblem::InvalidDomain},
        {"user@exa_mple.com", AddressProblem::InvalidDomain},
        {"user@[300.1.1.1]", AddressProblem::InvalidDomain},
        {"user@[1.2.3]", AddressProblem::InvalidDomain},
        {"user@[IPv6:zz::1]", AddressProblem::InvalidDomain},
        {"user@[192.0.2.1", AddressProblem::InvalidDomain},
        {"user@" + std::string(64, 'b') + ".com", AddressProblem::InvalidDomain},
        {"user@" + std::string(300, 'b'), AddressProblem::InvalidDomain},
        {"<user@example.com", AddressProblem::UnbalancedAngleBracket},
        {"user@example.com>", AddressProblem::UnbalancedAngleBracket},
        {">user@example.com<", AddressProblem::UnbalancedAngleBracket},
        {"<user@example.com>", AddressProblem::InvalidInput},
        {"Name <user@example.com>", AddressProblem::InvalidInput},
        {"user@example.com\r\nBcc: x@y", AddressProblem::InvalidInput},
        {"user\0@example.com"s, AddressProblem::InvalidInput},
        {"us\xFFr@example.com", AddressProblem::InvalidInput},
        {"user@exam\xC2\x85ple.com", AddressProblem::InvalidInput},
    };
    for (const auto& c : cases) EXPECT_EQ(check_addr_spec(c.address), c.problem) << c.address;
}

TEST(AddrSpec, ReasonTexts) {
    EXPECT_EQ(reason_text(AddressProblem::MissingParts), "Missing domain or user");
    EXPECT_EQ(reason_text(AddressProblem::InvalidUser), "Invalid email user");
    EXPECT_EQ(reason_text(AddressProblem::InvalidDomain), "Invalid email domain");
    EXPECT_EQ(reason_text(AddressProblem::UnbalancedAngleBracket), "Unbalanced angle bracket");
    EXPECT_EQ(reason_text(AddressProblem::InvalidInput), "Invalid input");
}

TEST(AddrSpec, HostileInputsFinish) {
    std::string huge(1 << 20, 'a');
    EXPECT_EQ(check_addr_spec(huge), AddressProblem::MissingParts);
    EXPECT_EQ(check_addr_spec(huge + "@x"), AddressProblem::InvalidUser);
    EXPECT_EQ(check_addr_spec("a@" + huge), AddressProblem::InvalidDomain);
    EXPECT_EQ(check_addr_spec(std::string(100000, '<')), AddressProblem::UnbalancedAngleBracket);
    EXPECT_EQ(check_addr_spec(std::string(100000, '"')), AddressProblem::MissingParts);
    EXPECT_EQ(check_addr_spec(std::string(100000, '@')), AddressProblem::MissingParts);
}
