#include "core/imap/summary_rules.h"

#include "structure_fixtures.h"

#include <gtest/gtest.h>

using namespace pevo_core;
using namespace pevo_core::imap;
using fixtures::body;

TEST(BulkMail, Rules) {
    struct Case {
        HeaderPairs headers;
        std::optional<Address> sender;
        bool bulk;
    } cases[] = {
        {{{"Precedence", " BULK "}}, std::nullopt, true},
        {{{"precedence", "bulk-mail"}}, std::nullopt, true},
        {{{"Precedence", "bul"}}, std::nullopt, false},
        {{{"Precedence", "first-class"}, {"List-Id", "<x.example.org>"}}, std::nullopt, true},
        {{{"List-Unsubscribe", "  "}}, std::nullopt, false},
        {{{"LIST-UNSUBSCRIBE", "<mailto:u@x>"}}, std::nullopt, true},
        {{}, Address{std::nullopt, "no-reply@shop.example"}, true},
        {{}, Address{std::nullopt, "ann@example.org"}, false},
        {{}, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_bulk_message(c.headers, c.sender), c.bulk);
}

TEST(Importance, Stages) {
    struct Case {
        HeaderPairs headers;
        Importance want;
    } cases[] = {
        {{}, Importance::Normal},
        {{{"Importance", " HIGH "}}, Importance::High},
        {{{"Importance", "urgent"}, {"X-Priority", "2"}}, Importance::High},
        {{{"Importance", "urgent"}, {"Priority", "non-urgent"}}, Importance::Low},
        {{{"Importance", "bogus"}, {"Importance", "high"}}, Importance::Normal},
        {{{"X-Priority", "1 (Highest)"}}, Importance::High},
        {{{"X-Priority", "5 (Lowest)"}}, Importance::Low},
        {{{"X-Priority", "0"}, {"Priority", "urgent"}}, Importance::High},
        {{{"X-Priority", "9"}, {"Priority", "urgent"}}, Importance::High},
        {{{"X-Priority", "300"}, {"Priority", "non-urgent"}}, Importance::Low},
        {{{"X-Priority", "3"}}, Importance::Normal},
        {{{"Priority", ""}}, Importance::Normal},
    };
    for (const auto& c : cases) EXPECT_EQ(importance_from_headers(c.headers), c.want);
}

TEST(Attachments, Structures) {
    const std::string png_cid = "(\"image\" \"png\" NIL \"<logo>\" NIL \"base64\" 10 NIL NIL NIL NIL)";
    struct Case {
        std::string bs;
        bool has;
    } cases[] = {
        {"(" + fixtures::kPlain + fixtures::kPdf + " \"mixed\" NIL NIL NIL NIL)", true},
        {fixtures::alternative(), false},
        {"(" + fixtures::kHtml + "(\"image\" \"png\" NIL \"<logo>\" NIL \"base64\" 10 NIL (\"attachment\" NIL) NIL NIL)"
         " \"related\" NIL NIL NIL NIL)", true},
        {"(" + fixtures::kHtml + "(\"application\" \"octet-stream\" NIL \"<x>\" NIL \"base64\" 10 NIL NIL NIL NIL)"
         " \"related\" NIL NIL NIL NIL)", false},
        {"(" + fixtures::kHtml + png_cid + " \"related\" NIL NIL NIL NIL)", false},
        {"(\"text\" \"plain\" (\"name\" \"a.txt\") NIL NIL \"7bit\" 1 1 NIL NIL NIL NIL)", true},
        {"(\"text\" \"plain\" (\"name\" \"a.txt\") NIL NIL \"7bit\" 1 1 NIL (\"inline\" NIL) NIL NIL)", false},
        {"(" + fixtures::kPlain + "(\"application\" \"pkcs7-signature\" (\"name\" \"smime.p7s\") NIL NIL \"base64\" 10 NIL"
         " (\"attachment\" (\"filename\" \"smime.p7s\")) NIL NIL) \"signed\" (\"protocol\" \"application/pkcs7-signature\")"
         " NIL NIL NIL)", false},
        {"(" + fixtures::kPlain + "(\"image\" \"jpeg\" NIL NIL NIL \"base64\" 10 NIL (\"InLine\" NIL) NIL NIL)"
         " \"mixed\" NIL NIL NIL NIL)", false},
        {"(" + fixtures::kPlain + "(\"image\" \"jpeg\" NIL NIL NIL \"base64\" 10 NIL (\"attachment\" NIL) NIL NIL)"
         " \"mixed\" NIL NIL NIL NIL)", true},
        {"(" + fixtures::kPlain + "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 10 NIL (\"inline\" NIL) NIL NIL)"
         " \"mixed\" NIL NIL NIL NIL)", true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_attachment_part(body(c.bs), false, true), c.has) << c.bs;

    auto rfc822 = "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 300 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) " +
                  fixtures::kPlain + " 10 NIL NIL NIL NIL)";
    EXPECT_FALSE(has_attachment_part(body(rfc822), false, true));
    EXPECT_TRUE(has_attachment_part(body("(" + fixtures::kPlain + rfc822 + " \"mixed\" NIL NIL NIL NIL)"), false, true));
}

TEST(Smime, Kinds) {
    struct Case {
        std::string type;
        BodyParams params;
        std::optional<BodyParams> disposition;
        std::optional<SmimeKind> kind;
    } cases[] = {
        {"multipart/signed", {{"protocol", "\"application/pkcs7-signature\""}}, std::nullopt, SmimeKind::Signed},
        {"multipart/signed", {{"protocol", "application/x-pkcs7-signature"}}, std::nullopt, SmimeKind::Signed},
        {"multipart/signed", {{"protocol", "application/pgp-signature"}}, std::nullopt, std::nullopt},
        {"multipart/signed", {}, std::nullopt, std::nullopt},
        {"application/pkcs7-mime", {{"smime-type", "enveloped-data"}}, std::nullopt, SmimeKind::Encrypted},
        {"application/x-pkcs7-mime", {{"smime-type", "AuthEnveloped-Data"}}, std::nullopt, SmimeKind::Encrypted},
        {"application/pkcs7-mime", {{"smime-type", "signed-data"}}, std::nullopt, SmimeKind::OpaqueSigned},
        {"application/pkcs7-mime", {{"smime-type", "certs-only"}, {"name", "smime.p7m"}}, std::nullopt, std::nullopt},
        {"application/pkcs7-mime", {{"name", "SMIME.P7M"}}, std::nullopt, SmimeKind::Encrypted},
        {"application/pkcs7-mime", {}, BodyParams{{"filename", "smime.p7m"}}, SmimeKind::Encrypted},
        {"application/pkcs7-mime", {}, std::nullopt, std::nullopt},
        {"text/plain", {{"smime-type", "enveloped-data"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(smime_kind(c.type, c.params, c.disposition), c.kind) << c.type;
}
