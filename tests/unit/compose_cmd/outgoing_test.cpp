// Reading the interface's outgoing records, and the rule that only picked
// files may be sent by path.
#include <gtest/gtest.h>

#include "app/compose/outgoing.h"
#include "tests/unit/compose_cmd/fake_shell.h"

using namespace ovelta_lib::compose;
using nlohmann::json;

namespace {

// No expected reason reads "accepted", so a value that is wrongly taken shows up as a mismatch in
// the table test.
std::string refusal(const json& v) {
    auto r = read_ui_outgoing(v);
    return r ? std::string("accepted") : r.error().text;
}

}  // namespace

TEST(UiOutgoingReader, EmptyObjectTakesEveryDefault) {
    auto m = read_ui_outgoing(json::object());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->to.empty() && m->cc.empty() && m->bcc.empty() && m->attachments.empty());
    EXPECT_EQ(m->subject, "");
    // Both are absent optionals here, which differs from an empty string: the next test sends
    // "sendAt": "" and gets a value.
    EXPECT_FALSE(m->in_reply_to || m->send_at);
    EXPECT_EQ(m->importance, pevo_core::Importance::Normal);
    EXPECT_FALSE(m->request_read_receipt);
}

// The keys may come in any order within a record, as the second address shows with its email
// first.
TEST(UiOutgoingReader, FullObjectKeepsValuesAndIgnoresUnknownKeys) {
    auto m = read_ui_outgoing(json::parse(R"({
      "to": [{"name": "", "email": "a@x.iq"}, {"email": "b@x.iq", "name": null}],
      "bcc": [{"name": "Sara", "email": "s@x.iq", "extra": 1}],
      "subject": " Hi ", "html": "<p>x</p>", "text": "x", "sendAt": "", "importance": {"low": null},
      "references": ["<a@b>"], "inReplyTo": null, "requestReadReceipt": true, "unknown": [1, 2],
      "attachments": [{"filename": "a.pdf", "mimeType": "application/pdf", "size": 12,
                       "imapPart": {"folder": "INBOX", "uid": 4294967295, "partId": "1.2"}}]})"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->to.size(), 2u);
    // An empty name stays as a present, empty string, while null in the next address gives no name
    // at all.
    EXPECT_EQ(m->to[0].name, std::optional<std::string>(""));
    EXPECT_EQ(m->to[1].name, std::nullopt);
    EXPECT_EQ(m->bcc[0].email, "s@x.iq");
    // Read as sent, with its outer spaces; nothing is trimmed at this stage.
    EXPECT_EQ(m->subject, " Hi ");
    EXPECT_EQ(m->send_at, std::optional<std::string>(""));
    // {"low": null} is a second spelling of the plain string "low": the variant as a key with no
    // data.
    EXPECT_EQ(m->importance, pevo_core::Importance::Low);
    EXPECT_TRUE(m->request_read_receipt);
    ASSERT_EQ(m->attachments.size(), 1u);
    ASSERT_TRUE(m->attachments[0].imap_part);
    // 4294967295 is 2^32 - 1, the largest uid that fits; the refusal table has the next number up.
    EXPECT_EQ(m->attachments[0].imap_part->uid, 4294967295u);
    EXPECT_EQ(m->attachments[0].imap_part->part_id, "1.2");
}

TEST(UiOutgoingReader, RefusalsNameTheFault) {
    struct Case {
        const char* json;
        const char* reason;
    };
    // Whole messages are compared, so the wording counts too. An integer outside u32, such as
    // 4294967296 or -1, is an invalid value, but 7.5 is an invalid type. In the array form, values
    // are read by position. The three-element array is reported as length 7 because positions four
    // to seven fall back to defaults and the eighth is the first that must be present. Thirteen
    // elements are one more than the struct has.
    const Case cases[] = {
        {R"({"to": ["a@x.iq"]})", "invalid type: string, expected struct Address"},
        {R"({"to": null})", "invalid type: null, expected a sequence"},
        {R"({"to": [{"name": "A"}]})", "missing field `email`"},
        {R"({"importance": "High"})", "unknown variant `High`, expected one of `high`, `normal`, `low`"},
        {R"({"importance": null})", "invalid type: null, expected enum Importance"},
        {R"({"subject": null})", "invalid type: null, expected a string"},
        {R"({"attachments": [{"filename": "a"}]})", "missing field `mimeType`"},
        {R"({"attachments": [{"filename": "a", "mimeType": "b", "imapPart": {"folder": "I", "uid": 4294967296, "partId": "1"}}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"attachments": [{"filename": "a", "mimeType": "b", "imapPart": {"folder": "I", "uid": -1, "partId": "1"}}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"attachments": [{"filename": "a", "mimeType": "b", "imapPart": {"folder": "I", "uid": 7.5, "partId": "1"}}]})",
         "invalid type: floating point, expected u32"},
        {R"([[], [], []])", "invalid length 7, expected struct UiOutgoing with 12 elements"},
        {R"([[], [], [], "", "", "", [], null, [], null, "normal", false, 1])",
         "invalid length 13, expected fewer elements in array"},
        {R"("text")", "invalid type: string, expected struct UiOutgoing"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(json::parse(c.json)), c.reason) << c.json;
}

TEST(UiOutgoingReader, ArrayFormOfEightTakesDefaults) {
    // Eight elements are the shortest accepted array: the last one, null, fills the position that
    // has no default, and importance, further along, takes its own. The address is in array form
    // as well, name first and then email.
    auto m = read_ui_outgoing(json::parse(R"([[["N", "n@x.iq"]], [], [], "S", "", "", [{"filename": "a", "mimeType": "b"}], null])"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->to.at(0).name, std::optional<std::string>("N"));
    EXPECT_EQ(m->subject, "S");
    EXPECT_EQ(m->attachments.size(), 1u);
    EXPECT_EQ(m->importance, pevo_core::Importance::Normal);
}

TEST(DraftRefReader, ArgumentsAndRefusals) {
    // Args only points at its object: each one is kept alive here.
    const json none_args = json::parse(R"({"message": {}, "previous": null})");
    ovelta_lib::commands::Args none("save_draft", none_args);
    auto absent = draft_ref_arg(none, "save_draft", "previous");
    // Two levels are checked: the read succeeded, and the optional inside it is empty. A null
    // draft reference is thus no draft, not an error.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    const json no_uid_args = json::parse(R"({"draft": {"folder": "Drafts"}})");
    ovelta_lib::commands::Args no_uid("send_message", no_uid_args);
    auto refused = draft_ref_arg(no_uid, "send_message", "draft");
    ASSERT_FALSE(refused);
    // The reader's own reason comes last, after a prefix naming the argument and the command.
    EXPECT_EQ(refused.error().text, "invalid args `draft` for command `send_message`: missing field `uid`");

    const json null_args = json::parse(R"({"message": null})");
    ovelta_lib::commands::Args null_message("save_draft", null_args);
    // Unlike "previous", the message itself may not be null.
    EXPECT_FALSE(outgoing_arg(null_message, "save_draft"));

    // Compared as text, so the order of the keys, folder before uid, is checked too.
    EXPECT_EQ(draft_ref_json(DraftRef{"Drafts", 7}).dump(), R"({"folder":"Drafts","uid":7})");
}

// Needs the whole application because picked paths are remembered in it; every test starts with a
// new one and so with none picked.
class PickedPaths : public compose_test::AppFixture {};

TEST_F(PickedPaths, OnlyPathsPickedInThisProcessMaySendAFile) {
    UiOutgoing m;
    // The fourth value is the path on disk; the third, empty here, is where the data of
    // inline_only goes further down.
    m.attachments.push_back({"a.txt", "text/plain", std::nullopt, std::string("/etc/passwd"), std::nullopt});
    auto refused = check_attachment_paths(*app_, m);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "badRequest");

    remember_picked_attachments(*app_, {"/etc/passwd"});
    // The message is the same object that was refused above, so only the remembered path can have
    // changed the answer.
    EXPECT_TRUE(check_attachment_paths(*app_, m));
    // Data and server parts need no picking.
    UiOutgoing inline_only;
    inline_only.attachments.push_back({"b.txt", "text/plain", std::string("eA=="), std::nullopt, std::nullopt});
    EXPECT_TRUE(check_attachment_paths(*app_, inline_only));
}
