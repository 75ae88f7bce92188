// Transfer decoding of bodies: quoted-printable and lenient base64.
#include <gtest/gtest.h>

#include <string>

#include "core/decode.h"

namespace {

using pevo_core::TransferEncoding;
using pevo_core::decode::decode_base64_lenient;
using pevo_core::decode::decode_quoted_printable;

std::string qp(std::string_view s) { return decode_quoted_printable(s, TransferEncoding::QuotedPrintable); }

TEST(QuotedPrintable, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"caf=C3=A9", "caf\xC3\xA9"},
        {"caf=c3=a9", "caf\xC3\xA9"},
        {"a=\r\nb", "ab"},
        {"a=  \nb", "ab"},
        {"a=\t \r\nb", "ab"},
        {"a=\nb", "ab"},
        {"50=%", "50=%"},
        {"50=% off", "50=% off"},
        {"x=4G", "x=4G"},
        {"x=G4y", "x=G4y"},
        {"==41", "=A"},
        {"line  \r\nnext", "line  \r\nnext"},  // hard breaks and their spaces stay
        {"a=\rb", "a=\rb"},                    // CR alone is no soft break
        {"", ""},
        {std::string("nul=00byte", 10), std::string("nul\0byte", 8)},
    };
    for (const auto& c : cases) EXPECT_EQ(qp(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, TruncatedPreviewLosesOnlyTheCutEscape) {
    EXPECT_EQ(qp("caf=C"), "caf");
    EXPECT_EQ(qp("caf="), "caf");
    EXPECT_EQ(qp("soft=\r"), "soft");
    EXPECT_EQ(qp("caf=C3=A"), "caf\xC3");
    EXPECT_EQ(qp("end=\n"), "end");
}

TEST(QuotedPrintable, OtherEncodings) {
    EXPECT_EQ(decode_quoted_printable("a=41", TransferEncoding::None), "a=41");
    EXPECT_EQ(decode_quoted_printable("SGk=", TransferEncoding::Base64), "Hi");
}

TEST(QuotedPrintable, HostileInputStaysLinear) {
    std::string equals(1 << 20, '=');
    EXPECT_EQ(qp(equals).size(), equals.size() - 1);  // the last one is a truncated escape
    std::string spaces = "=" + std::string(1 << 20, ' ') + "x";
    EXPECT_EQ(qp(spaces), spaces);
}

TEST(Base64Lenient, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"SGVsbG8gV29ybGQ=", "Hello World"},
        {"SGk=SGk=", "HiHi"},
        {"SGk", "Hi"},
        {"SGVsbA", "Hell"},
        {"S", ""},
        {"SGVs\r\nbG8g\r\nV29y bGQ", "Hello World"},  // 15 characters: the last three give two bytes
        {"-_-_", "\xFB\xFF\xBF"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"SG!k*=", "Hi"},
        {"====", ""},
        {"S=Gk=", "\x1A"},  // "S" alone is dropped at the "=", then "Gk" gives one byte
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64_lenient(c.in), c.out) << c.in;
}

TEST(Base64Lenient, SeventySixCharacterLines) {
    std::string plain;
    for (int i = 0; i < 300; ++i) plain += static_cast<char>(i * 7);
    // Standard base64 of `plain`, broken into 76-character lines.
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (size_t i = 0; i < plain.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(plain[i]) << 16;
        if (i + 1 < plain.size()) n |= static_cast<unsigned char>(plain[i + 1]) << 8;
        if (i + 2 < plain.size()) n |= static_cast<unsigned char>(plain[i + 2]);
        encoded += alphabet[(n >> 18) & 63];
        encoded += alphabet[(n >> 12) & 63];
        encoded += i + 1 < plain.size() ? alphabet[(n >> 6) & 63] : '=';
        encoded += i + 2 < plain.size() ? alphabet[n & 63] : '=';
    }
    std::string wrapped;
    for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
    EXPECT_EQ(decode_base64_lenient(wrapped), plain);
}

}  // namespace
