#include "core/compose.h"

#include <gtest/gtest.h>

#include <regex>

using namespace pevo_core::compose;

namespace {

constexpr std::string_view kDomain = "example.org";
const std::string kPng = "iVBORw0KGgo=";  // decodes to the PNG signature
const std::string kOther = "R0lGODlh";    // decodes to "GIF89a"

std::string cid(const InlineImages& r, size_t i) { return "cid:" + r.images.at(i).content_id; }

}  // namespace

TEST(InlinePictures, ScannerRules) {
    {
        // Attribute name in capitals, spaces around "=", single quotes with spaces inside,
        // media type in capitals: the whole quoted range is replaced.
        std::string html = "<IMG SRC = '  DATA:IMAGE/PNG;BASE64," + kPng + "  ' alt=x>";
        auto r = extract_inline_images(html, kDomain);
        ASSERT_EQ(r.images.size(), 1u);
        EXPECT_EQ(r.images[0].media_type, "image/png");
        EXPECT_EQ(r.images[0].number, 1u);
        EXPECT_EQ(r.images[0].content, "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(r.html, "<IMG SRC = '" + cid(r, 0) + "' alt=x>");
        EXPECT_TRUE(std::regex_match(r.images[0].content_id, std::regex(R"(img1\.[0-9a-f]{32}@example\.org)")));
    }
    {
        // Left alone: no base64 piece, another type, a web address, an empty payload,
        // srcset and data-src attributes, a src inside a comment.
        const std::string html =
            "<img src=\"data:image/png," + kPng + "\">"
            "<img src=\"data:image/svg+xml;base64," + kPng + "\">"
            "<img src=\"https://example.org/a.png\">"
            "<img src=\"data:image/png;base64,!!!\">"
            "<img srcset=\"data:image/png;base64," + kPng + "\" data-src=\"data:image/png;base64," + kPng + "\">"
            "<!-- <img src=\"data:image/png;base64," + kPng + "\"> -->"
            "<img src=\"data:image/png;charset=x;base64\">";
        auto r = extract_inline_images(html, kDomain);
        EXPECT_TRUE(r.images.empty());
        EXPECT_EQ(r.html, html);
    }
    {
        // Any element's src counts; unquoted values end at white space or ">", not at "/".
        std::string html = "<source src=data:image/gif;base64," + kOther + "/><input type=image src=\"data:image/png;base64," + kPng + "\">";
        auto r = extract_inline_images(html, kDomain);
        ASSERT_EQ(r.images.size(), 2u);
        EXPECT_EQ(r.images[0].media_type, "image/gif");
        // The "/" went to the decoder with the payload and the "/>" is gone from the tag.
        EXPECT_EQ(r.html, "<source src=" + cid(r, 0) + "><input type=image src=\"" + cid(r, 1) + "\">");
    }
    {
        // After a comment that never closes nothing more is scanned.
        std::string html = "<!-- open <img src=\"data:image/png;base64," + kPng + "\">";
        EXPECT_EQ(extract_inline_images(html, kDomain).html, html);
        EXPECT_TRUE(extract_inline_images(html, kDomain).images.empty());
    }
}

TEST(InlinePictures, NumberingAndDeduplication) {
    const std::string html = "<img src=\"data:image/png;base64," + kPng + "\">"
                             "<img src='data:image/png;base64," + kPng + "'>"
                             "<img src=\"data:image/gif;base64," + kPng + "\">"
                             "<img src=\"data:image/jpg;base64," + kOther + "\">";
    auto r = extract_inline_images(html, kDomain);
    ASSERT_EQ(r.images.size(), 3u);
    EXPECT_EQ(r.html, "<img src=\"" + cid(r, 0) + "\"><img src='" + cid(r, 0) + "'><img src=\"" + cid(r, 1) +
                          "\"><img src=\"" + cid(r, 2) + "\">");
    EXPECT_EQ(r.images[1].media_type, "image/gif");  // same bytes, other type: its own part
    EXPECT_EQ(r.images[2].media_type, "image/jpeg");
    EXPECT_EQ(r.images[2].number, 3u);
    EXPECT_NE(r.images[0].content_id.substr(5), r.images[1].content_id.substr(5));
    for (const auto& image : r.images) EXPECT_TRUE(image.content_id.ends_with("@example.org"));
}

TEST(InlinePictures, MalformedHtmlEnds) {
    const std::string cases[] = {
        "<", "<img", "<img src", "<img src=", "<img src='data:image/png;base64," + kPng, "<a <b <c", "<!--",
        "<img src=\"x\" src=\"", std::string(100000, '<'), "<img " + std::string(100000, '='),
    };
    for (const auto& html : cases) {
        auto r = extract_inline_images(html, kDomain);
        if (r.images.empty()) {
            EXPECT_EQ(r.html, html);
        }
    }
    // An unterminated quoted value runs to the end of the text.
    auto r = extract_inline_images("<img src='data:image/png;base64," + kPng, kDomain);
    ASSERT_EQ(r.images.size(), 1u);
    EXPECT_EQ(r.html, "<img src='" + cid(r, 0));
}
