// The one base64 writer: RFC 4648's test vectors, every byte value, and the
// 76-character CRLF lines of a MIME body at and around a line's 57 bytes.
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

using namespace pevo_core;

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0alice@ostrel.test\0pw", 21), "AGFsaWNlQG9zdHJlbC50ZXN0AHB3"},
        {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64::encode(bytes), text) << text;
        EXPECT_EQ(base64::encoded_size(bytes.size()), text.size()) << text;
        std::string out = "x:";
        base64::append(out, bytes);
        EXPECT_EQ(out, "x:" + text);
    }
}

TEST(Base64, LinesOfSeventySixCharacters) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    for (size_t n : {size_t(0), size_t(1), size_t(56), size_t(57), size_t(58), size_t(114), size_t(256)}) {
        std::string lines = base64::encode_lines(bytes.substr(0, n));
        std::string joined;
        size_t pos = 0;
        while (pos < lines.size()) {
            size_t end = lines.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << n;
            EXPECT_LE(end - pos, 76u) << n;
            if (end + 2 < lines.size()) {
                EXPECT_EQ(end - pos, 76u) << n;
            }
            joined += lines.substr(pos, end - pos);
            pos = end + 2;
        }
        EXPECT_EQ(joined, base64::encode(bytes.substr(0, n))) << n;
    }
}
