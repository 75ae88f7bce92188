// Transfer decoding of bodies: quoted-printable and lenient base64.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/decode.h"

namespace {

using pevo_core::TransferEncoding;
using pevo_core::decode::decode_base64_lenient;
using pevo_core::decode::decode_quoted_printable;
using pevo_core::decode::decoded_size;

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

// The size reported for a part is the length of the bytes saved from it: the
// count must follow the decoders through every damaged form, so it is held to
// their output over a table of such forms and over every short text of the
// letters that steer them.
TEST(DecodedSize, IsTheLengthTheDecoderGives) {
    const TransferEncoding b64 = TransferEncoding::Base64, qpe = TransferEncoding::QuotedPrintable;
    struct Case {
        TransferEncoding encoding;
        std::string in;
    } cases[] = {
        {b64, "SGVsbG8gV29ybGQ="}, {b64, "SGk=="}, {b64, "SGk==="}, {b64, "SG=k"}, {b64, "S===Gk"},
        {b64, "SGVsbA"}, {b64, "SGVsb"}, {b64, "S"}, {b64, "SGk=SGk"}, {b64, "SGVs\r\nbG8g\r\nV29y bGQ"},
        {b64, "SG!k*=\x80\xff"}, {b64, "-_-_+/"}, {b64, "\r\n\r\n"}, {b64, ""},
        {qpe, "caf=C3=A9"}, {qpe, "a=\r\nb"}, {qpe, "a=  \nb"}, {qpe, "a=\t \r\nb"}, {qpe, "50=%"},
        {qpe, "x=G4y"}, {qpe, "==41"}, {qpe, "a=\rb"}, {qpe, "caf=C"}, {qpe, "caf="}, {qpe, "soft=\r"},
        {qpe, "end=\n"}, {qpe, "a=  "}, {qpe, "a= \r"}, {qpe, "=\r\n"}, {qpe, ""},
        {TransferEncoding::None, "a=41\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded_size(c.in, c.encoding), decode_quoted_printable(c.in, c.encoding).size()) << c.in;

    // Every text of up to `length` of these letters.
    auto every_text = [](std::string_view letters, size_t length, const std::function<void(const std::string&)>& check) {
        std::string text;
        std::function<void()> grow = [&] {
            check(text);
            if (text.size() == length) return;
            for (char c : letters) {
                text += c;
                grow();
                text.pop_back();
            }
        };
        grow();
    };
    every_text(std::string_view("Ab=\n!", 5), 6, [&](const std::string& t) {
        ASSERT_EQ(decoded_size(t, b64), decode_base64_lenient(t).size()) << t;
    });
    every_text(std::string_view("a=4G \r\n", 7), 6, [&](const std::string& t) {
        ASSERT_EQ(decoded_size(t, qpe), qp(t).size()) << t;
    });

    // Long texts, as attachments are: runs of letters with line breaks, and
    // now and then a "=", a stray byte or a letter of the other alphabet, at
    // every distance from each other.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char strays[] = {'=', '\r', '\n', ' ', '!', '-', '_', '\x80', '\xff', '\0'};
    uint32_t x = 2463534242u;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int round = 0; round < 400; ++round) {
        std::string t;
        size_t length = next() % 2000;
        uint32_t stray_every = 2 + next() % 300;
        for (size_t i = 0; i < length; ++i)
            t += next() % stray_every == 0 ? strays[next() % sizeof strays] : letters[next() % 64];
        ASSERT_EQ(decoded_size(t, b64), decode_base64_lenient(t).size()) << t;
        ASSERT_EQ(decoded_size(t, qpe), qp(t).size()) << t;
    }
}

}  // namespace
