// Whole messages in the charsets mail arrives in: the subject through the
// header decoders, the body through the transfer and charset decoders, and
// the preview made from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/decode.h"

namespace {

using namespace pevo_core::decode;
using pevo_core::TransferEncoding;

std::string read_fixture(const std::string& name) {
    const char* root = std::getenv("OSTREL_SOURCE_DIR");
    std::string dir = root ? std::string(root) + "/tests/unit/text/fixtures/" : "tests/unit/text/fixtures/";
    std::ifstream in(dir + name, std::ios::binary);
    EXPECT_TRUE(in) << dir + name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string header(const std::vector<HeaderPair>& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return {};
}

std::string lf(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

struct Fixture {
    const char* name;
    const char* charset;
    TransferEncoding encoding;
    const char* sender_name;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class MessageFixture : public testing::TestWithParam<Fixture> {};

TEST_P(MessageFixture, SubjectBodyAndPreview) {
    const Fixture& f = GetParam();
    std::string raw = read_fixture(std::string(f.name) + ".eml");
    std::string expected = read_fixture(std::string(f.name) + ".txt");
    size_t nl = expected.find('\n');
    std::string want_subject = expected.substr(0, nl), want_body = expected.substr(nl + 1);

    size_t split = raw.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    auto headers = parse_header_lines(std::string_view(raw).substr(0, split + 2));
    EXPECT_EQ(decode_encoded_words(header(headers, "Subject")), want_subject);
    std::string from = decode_encoded_words(header(headers, "From"));
    EXPECT_EQ(from.substr(0, from.find(" <")), f.sender_name);

    std::string body = decode_charset(decode_quoted_printable(raw.substr(split + 4), f.encoding), f.charset);
    EXPECT_EQ(lf(body), want_body);
    EXPECT_EQ(strip_invisible_chars(body), collapse_whitespace(first_chars(
                                               want_body[0] == '\xEF' ? want_body.substr(3) : want_body, 180)));
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, MessageFixture,
    testing::Values(Fixture{"arabic-1256", "windows-1256", TransferEncoding::QuotedPrintable,
                            "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9 \xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF"},
                    Fixture{"japanese-2022", "ISO-2022-JP", TransferEncoding::None, "\xE9\x88\xB4\xE6\x9C\xA8"},
                    Fixture{"chinese-gb18030", "gb18030", TransferEncoding::Base64, "\xE7\x8E\x8B\xE4\xBC\x9F"},
                    Fixture{"russian-koi8", "koi8-r", TransferEncoding::None, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
                    Fixture{"french-utf8-bom", "utf-8", TransferEncoding::QuotedPrintable,
                            "\"\xC3\x89lodie Martin\""}),
    [](const testing::TestParamInfo<Fixture>& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == '-') c = '_';
        return n;
    });

TEST(MessageFixture, TruncatedPreviewsOfEveryFixture) {
    // Previews are fetched as the first bytes of a body: every cut of every
    // fixture body decodes without failing and without a stray U+FFFD for
    // the UTF-8 one.
    for (const char* name : {"arabic-1256", "japanese-2022", "chinese-gb18030", "russian-koi8", "french-utf8-bom"}) {
        std::string raw = read_fixture(std::string(name) + ".eml");
        std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
        for (size_t cut = 0; cut <= body.size(); ++cut) {
            std::string part = body.substr(0, cut);
            std::string text = decode_charset(decode_quoted_printable(part, TransferEncoding::QuotedPrintable),
                                              std::string_view("utf-8"));
            if (std::string_view(name) == "french-utf8-bom") {
                EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << cut;
            }
            (void)strip_invisible_chars(text);
        }
    }
}

}  // namespace
