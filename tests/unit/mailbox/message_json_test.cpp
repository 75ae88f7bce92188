// The records as the page receives them: every key, in order, nulls written.
#include "app/mail/message_json.h"

#include <gtest/gtest.h>

using namespace ovelta_lib::message_json;
using namespace pevo_core;

namespace {

MessageSummary bare_summary() {
    MessageSummary s;
    s.folder = "INBOX";
    s.uid = 7;
    s.date = "2025-06-03T10:00:00+02:00";
    return s;
}

}  // namespace

TEST(MessageJson, SummaryWritesEveryKeyInOrderWithNulls) {
    EXPECT_EQ(summary_list_json({}).dump(), "[]");
    EXPECT_EQ(summary_json(bare_summary()).dump(),
              R"({"folder":"INBOX","uid":7,"messageId":null,"subject":"","from":null,"to":[],"cc":[],)"
              R"("date":"2025-06-03T10:00:00+02:00","preview":"","flags":{"seen":false,"flagged":false,)"
              R"("answered":false,"draft":false,"forwarded":false,"mdnSent":false,"keywords":[]},)"
              R"("hasAttachments":false,"size":0,"isBulk":false,"sendAt":null,"importance":"normal",)"
              R"("inReplyTo":null,"references":[],"smime":null})");
}

TEST(MessageJson, SummaryValues) {
    MessageSummary s = bare_summary();
    s.uid = 4294967295u;
    s.size = 4294967295u;
    s.message_id = "a@b";
    s.subject = "say \"hi\"\nnow";
    s.from = Address{std::nullopt, "x@y.z"};
    s.to = {Address{"سارة", "s@y.z"}, Address{"B", ""}};
    s.flags.seen = true;
    s.flags.mdn_sent = true;
    s.flags.keywords = {"$MDNSent", "$label1"};
    s.send_at = "2025-01-01T00:00:00+00:00";
    s.importance = Importance::Low;
    s.in_reply_to = "p@q";
    s.references = {"r1@q", "p@q"};
    s.smime = SmimeKind::OpaqueSigned;
    auto j = summary_json(s);
    EXPECT_EQ(j["uid"].dump(), "4294967295");
    EXPECT_EQ(j["size"].dump(), "4294967295");
    EXPECT_EQ(j["subject"].dump(), R"("say \"hi\"\nnow")");
    EXPECT_EQ(j["from"].dump(), R"({"name":null,"email":"x@y.z"})");
    EXPECT_EQ(j["to"].dump(), R"([{"name":"سارة","email":"s@y.z"},{"name":"B","email":""}])");
    EXPECT_EQ(j["flags"].dump(), R"({"seen":true,"flagged":false,"answered":false,"draft":false,)"
                                 R"("forwarded":false,"mdnSent":true,"keywords":["$MDNSent","$label1"]})");
    EXPECT_EQ(j["importance"], "low");
    EXPECT_EQ(j["smime"], "opaqueSigned");
    EXPECT_EQ(j["references"].dump(), R"(["r1@q","p@q"])");
    EXPECT_EQ(importance_json(Importance::High), "high");
    EXPECT_EQ(smime_json(SmimeKind::Signed), "signed");
    EXPECT_EQ(smime_json(SmimeKind::Encrypted), "encrypted");
}

TEST(MessageJson, DetailHasTheSummaryKeysThenItsOwn) {
    MessageDetail d;
    static_cast<MessageSummary&>(d) = bare_summary();
    d.attachments = {Attachment{"2", "a.pdf", "application/pdf", 10, false, std::nullopt},
                     Attachment{"1.2", "p.png", "image/png", 5, true, "pic@x"}};
    d.read_receipt_to = Address{"Me", "me@x"};
    d.read_receipt_matches_sender = true;
    auto j = detail_json(d);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"folder", "uid", "messageId", "subject", "from", "to", "cc", "date",
                                              "preview", "flags", "hasAttachments", "size", "isBulk", "sendAt",
                                              "importance", "inReplyTo", "references", "smime", "replyTo", "bcc",
                                              "html", "text", "attachments", "listUnsubscribe", "readReceiptTo",
                                              "readReceiptMatchesSender"}));
    EXPECT_EQ(j["html"], nullptr);
    EXPECT_EQ(j["text"], nullptr);
    EXPECT_EQ(j["listUnsubscribe"], nullptr);
    EXPECT_EQ(j["replyTo"].dump(), "[]");
    EXPECT_EQ(j["attachments"].dump(),
              R"([{"id":"2","filename":"a.pdf","mimeType":"application/pdf","size":10,"inline":false,)"
              R"("contentId":null},{"id":"1.2","filename":"p.png","mimeType":"image/png","size":5,)"
              R"("inline":true,"contentId":"pic@x"}])");
    EXPECT_EQ(j["readReceiptTo"].dump(), R"({"name":"Me","email":"me@x"})");
    EXPECT_EQ(j["readReceiptMatchesSender"], true);
}

TEST(MessageJson, AttachmentReadBack) {
    auto read = [](const char* text) { return attachment_from_json(nlohmann::json::parse(text), "attachment", "save_attachment"); };

    auto plain = read(R"({"id":"2","filename":"a.pdf","mimeType":"application/pdf","size":3,"inline":false,"path":"/x"})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (Attachment{"2", "a.pdf", "application/pdf", 3, false, std::nullopt}));
    auto with_cid = read(R"(["1.2","p.png","image/png",4294967295,true,"c@x"])");
    ASSERT_TRUE(with_cid);
    EXPECT_EQ(*with_cid, (Attachment{"1.2", "p.png", "image/png", 4294967295u, true, "c@x"}));
    auto null_cid = read(R"({"id":"2","filename":"a","mimeType":"t/x","size":0,"inline":true,"contentId":null})");
    ASSERT_TRUE(null_cid);
    EXPECT_FALSE(null_cid->content_id);

    struct Refused {
        const char* json;
        const char* reason;
    };
    for (const auto& c : std::vector<Refused>{
             {R"({"id":"2","filename":"a","mimeType":"t/x","inline":true})", "missing field `size`"},
             {R"({"id":"2","filename":"a","mimeType":"t/x","size":-1,"inline":true})",
              "invalid type: integer, expected an unsigned 32-bit integer"},
             {R"({"id":"2","filename":"a","mimeType":"t/x","size":4294967296,"inline":true})",
              "invalid type: integer, expected an unsigned 32-bit integer"},
             {R"({"id":"2","filename":"a","mimeType":"t/x","size":1.5,"inline":true})",
              "invalid type: floating point number, expected an unsigned 32-bit integer"},
             {R"({"id":2,"filename":"a","mimeType":"t/x","size":1,"inline":true})",
              "invalid type: integer, expected a string"},
             {R"({"id":"2","filename":"a","mimeType":"t/x","size":1,"inline":"yes"})",
              "invalid type: string, expected a boolean"},
             {R"({"id":"2","filename":"a","mimeType":"t/x","size":1,"inline":true,"contentId":5})",
              "invalid type: integer, expected a string"},
             {R"(["2","a","t/x",1,true])", "invalid length 5, expected struct Attachment with 6 elements"},
             {R"("2")", "invalid type: string, expected struct Attachment"},
         }) {
        auto r = read(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text,
                  std::string("invalid args `attachment` for command `save_attachment`: ") + c.reason)
            << c.json;
    }
}
