// The records as the page receives them: every key, in order, nulls written.
#include "app/mail/message_json.h"
#include "core/imap/bodystructure.h"
#include "core/imap/fetch_map.h"
#include "core/imap/summary_ops.h"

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
    // The keys must come out in the order they were put in. A plain nlohmann::json object sorts
    // its keys, which would place cc first, so the object type behind summary_json has to keep
    // insertion order.
    EXPECT_EQ(summary_json(bare_summary()).dump(),
              R"({"folder":"INBOX","uid":7,"messageId":null,"subject":"","from":null,"to":[],"cc":[],)"
              R"("date":"2025-06-03T10:00:00+02:00","preview":"","flags":{"seen":false,"flagged":false,)"
              R"("answered":false,"draft":false,"forwarded":false,"mdnSent":false,"keywords":[]},)"
              R"("hasAttachments":false,"size":0,"isBulk":false,"sendAt":null,"importance":"normal",)"
              R"("inReplyTo":null,"references":[],"smime":null})");
}

TEST(MessageJson, SummaryValues) {
    MessageSummary s = bare_summary();
    // The largest 32-bit value shows that uid and size stay unsigned on the way; through a signed
    // 32-bit integer they would come out as -1.
    s.uid = 4294967295u;
    s.size = 4294967295u;
    s.message_id = "a@b";
    s.subject = "say \"hi\"\nnow";
    s.from = Address{std::nullopt, "x@y.z"};
    // A missing name is written as null, while an empty email stays an empty string, so the page
    // can tell the two apart.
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

// The list commands write their answer as text straight from the records; the
// page must get the very bytes that writing the values gives.
TEST(MessageJson, SummaryListTextIsWhatTheValuesWouldBe) {
    auto with = [](auto change) {
        MessageSummary s = bare_summary();
        change(s);
        return s;
    };
    // The length is given because the constructor without it would stop at the zero byte: 6 bytes,
    // the zero and 5 more make 12.
    const std::string nul("before\0after", 12);
    const std::vector<MessageSummary> awkward = {
        bare_summary(),
        with([](MessageSummary& s) {
            s.uid = 4294967295u;
            s.size = 4294967295u;
            s.message_id = "a@b";
            s.from = Address{"Ann", "ann@x.test"};
            s.to = {Address{std::nullopt, "t@x.test"}, Address{"", ""}};
            s.cc = {Address{"C", "c@x.test"}};
            s.flags = {true, true, true, true, true, true, {"$label1", "\\Custom"}};
            s.has_attachments = true;
            s.is_bulk = true;
            s.send_at = "2025-01-01T00:00:00+00:00";
            s.importance = Importance::High;
            s.in_reply_to = "p@q";
            s.references = {"r1@q", "p@q"};
            s.smime = SmimeKind::Signed;
        }),
        with([](MessageSummary& s) {
            s.importance = Importance::Low;
            s.smime = SmimeKind::Encrypted;
            // A list holding one empty string must not come out as an empty list, so the writer
            // has to go by the number of elements and not by their text.
            s.flags.keywords = {""};
            s.references = {""};
        }),
        with([](MessageSummary& s) { s.smime = SmimeKind::OpaqueSigned; }),
        with([&](MessageSummary& s) {
            s.folder = "Say \"hi\" \\ back/slash";
            // Tab, line feed, return, backspace and form feed have short escapes, 0x01 and 0x1f
            // need the numeric form, and 0x7f is written as it is. The slash in the folder also
            // stays unescaped.
            s.subject = "tab\there\nline\rret\bbs\fff \x01\x1f\x7f";
            s.preview = nul;
            s.from = Address{nul, "q\"uote@x.test"};
            s.message_id = "<\\>";
            s.flags.keywords = {"a\"b", nul};
        }),
        with([](MessageSummary& s) {
            s.subject = "line\u2028para\u2029";
            // The replacement character already in this text is valid UTF-8 and must pass through
            // unchanged, not be taken for a broken sequence.
            s.preview = "ليلى الأحمد · 陈静 · Zoë 🙂 Ünal · already \xEF\xBF\xBD replaced";
            s.from = Address{"ليلى", "émile@exämple.test"};
            s.folder = "Входящие/📁";
        }),
        with([](MessageSummary& s) {
            // Broken UTF-8 of different kinds: a byte that cannot occur, a sequence cut by the
            // end, an overlong form, a surrogate half. Where a bad sequence ends decides how many
            // replacement characters are written and whether the next byte survives, and the
            // direct text must agree with the library on both.
            s.subject = "lone \xFF byte";
            s.preview = "cut short \xE2\x82";
            s.from = Address{"overlong \xC0\xAF slash", "hi\xF5@x.test"};
            s.to = {Address{"surrogate \xED\xA0\x80 half", "ok"}};
            s.folder = "F\xFE";
            s.date = "2026\xFE";
            s.message_id = "ok \xC3 then \"quote\"";
            // These four bytes have a valid shape but would encode U+110000, one past the last
            // code point, so checking the shape alone is not enough.
            s.send_at = "\xF4\x90\x80\x80";
            s.in_reply_to = "\x80";
            // The lead byte 0xC3 wants a continuation and meets 0x28, an opening parenthesis,
            // which is ordinary text and must not be swallowed with it.
            s.references = {"\xC3\x28", "fine"};
            s.flags.keywords = {"\xE0\x80\x80"};
        }),
    };
    auto as_values = [](const std::vector<MessageSummary>& list) {
        // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead,
        // which makes the broken records comparable at all. The -1 asks for compact output without
        // line breaks.
        return summary_list_json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    EXPECT_EQ(summary_list_text({}), "[]");
    // One record at a time first, so that a mismatch names its index; the whole list afterwards
    // also covers the commas between records.
    for (size_t i = 0; i < awkward.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(summary_list_text({awkward[i]}), as_values({awkward[i]}));
    }
    EXPECT_EQ(summary_list_text(awkward), as_values(awkward));
}

TEST(MessageJson, DetailHasTheSummaryKeysThenItsOwn) {
    MessageDetail d;
    // Assigns just the summary part through the base class; the detail's own fields keep their
    // defaults, which the null and empty checks below rely on.
    static_cast<MessageSummary&>(d) = bare_summary();
    d.attachments = {Attachment{"2", "a.pdf", "application/pdf", 10, false, std::nullopt},
                     Attachment{"1.2", "p.png", "image/png", 5, true, "pic@x"}};
    d.read_receipt_to = Address{"Me", "me@x"};
    d.read_receipt_matches_sender = true;
    auto j = detail_json(d);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    // The eighteen keys of the summary come first and the nine of the detail follow. The names are
    // gathered in the order of the object, so a moved key fails here too.
    EXPECT_EQ(keys, (std::vector<std::string>{"folder", "uid", "messageId", "subject", "from", "to", "cc", "date",
                                              "preview", "flags", "hasAttachments", "size", "isBulk", "sendAt",
                                              "importance", "inReplyTo", "references", "smime", "replyTo", "bcc",
                                              "html", "text", "attachments", "listUnsubscribe", "readReceiptTo",
                                              "readReceiptMatchesSender", "partsNotShown"}));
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
    EXPECT_EQ(j["partsNotShown"], 0);
    d.parts_not_shown = 501;
    EXPECT_EQ(detail_json(d)["partsNotShown"], 501);
}

TEST(MessageJson, AttachmentReadBack) {
    auto read = [](const char* text) { return attachment_from_json(nlohmann::json::parse(text), "attachment", "save_attachment"); };

    // In the object form an absent contentId reads as none and the unknown key path is ignored.
    // The array form is stricter: all six places must be there, so five elements are refused
    // below.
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
    // The size must be a whole number from 0 to 4294967295. Both -1 and 4294967296, one past the
    // end, are refused with the same words, and 1.5 is refused rather than rounded.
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

// A row of a list from the server's answer to the page's bytes, for a message
// that takes every turn of the road: an 8-bit subject beside encoded words, a
// quoted name, a Date field with a comment, a message id in spaces, an HTML
// preview with a style block, references, invisible characters, no-break
// spaces and a character cut by the byte limit.
TEST(MessageJson, TrickyRowFromTheServerIsPinned) {
    // References is folded over two lines, and the continuation has to be joined to give both ids.
    // List-Id is what marks the row as bulk, and In-Reply-To is taken from here because the
    // envelope below has NIL in its place.
    std::string header = "In-Reply-To: <parent@x.org>\r\nReferences: <root@x.org>\r\n <parent@x.org>\r\n"
                         "List-Id: <news.x.org>\r\nImportance: high\r\n\r\n";
    // A literal is announced by its exact byte count, so the length is computed from header; a
    // wrong count would make the parser take the closing parenthesis as header text or read header
    // bytes as syntax.
    std::string line =
        "* 1 FETCH (UID 90 FLAGS (\\Seen $Forwarded Later) RFC822.SIZE 4321 INTERNALDATE \"03-Jun-2025 10:30:00 +0000\" "
        "ENVELOPE (\"Tue, 3 Jun 2025 12:30:00 +0200 (CEST)\" \"=?utf-8?B?2YXYsdit2KjYpw==?=  \xE9t\xE9\t report\" "
        "((\"\\\"Zo\xC3\xAB\\\" =?iso-8859-1?Q?=DCnal?=\" NIL \"zoe\" \"x.org\")) NIL NIL "
        "((NIL NIL \"bob\" \"y.org\")(\"Carol\" NIL \"carol\" \"z.org\")) ((NIL NIL \"dan\" \"w.org\")) NIL NIL \" <id 1@x.org> \") "
        "BODYSTRUCTURE ((\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 20 1 NIL NIL NIL NIL)"
        "(\"application\" \"pdf\" (\"name\" \"r.pdf\") NIL NIL \"base64\" 100 NIL (\"attachment\" "
        "(\"filename\" \"r.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b1\") NIL NIL NIL) "
        "BODY[HEADER.FIELDS (IN-REPLY-TO REFERENCES LIST-ID IMPORTANCE)] {" + std::to_string(header.size()) + "}\r\n" +
        header + ")\r\n";
    auto parsed = pevo_core::imap::parse_response(line);
    ASSERT_TRUE(parsed);
    std::vector<pevo_core::imap::ImapLine> lines;
    lines.push_back(pevo_core::imap::ImapLine::parsed(std::move(parsed->response)));
    pevo_core::imap::FetchMap map;
    pevo_core::imap::collect_fetch_by_uid(std::move(lines), map);
    // Checked before map[90] is used, since operator[] on a map adds an empty record for a missing
    // key, and the body structure is dereferenced next.
    ASSERT_TRUE(map.count(90));
    // The one text part here is HTML, so that part is picked; preview_text gets it along with the
    // raw bytes, which are still quoted-printable.
    auto part = pevo_core::imap::preview_part(*map[90].body_structure);
    ASSERT_TRUE(part);
    // On the way to the preview the style block goes, =C3=A9 becomes é, &eacute; stays as written,
    // &nbsp; and &amp; are decoded, zero-width spaces vanish, the two no-break spaces shrink to
    // one space, and the soft line break joins sp and ace. The trailing =D8 is half a character
    // and is dropped.
    std::string html = "<html><head><style>p { color: red }</style></head><body><p>Caf=C3=A9 &eacute;?&nbsp;&amp;"
                       "&#x200B; Zero=E2=80=8Bwidth=C2=A0=C2=A0sp=\r\nace</p><div>=D9=85=D8=B1=D8";
    auto row = pevo_core::imap::summary_from_record("INBOX", 90, map[90], pevo_core::imap::preview_text(html, *part));
    // Runs of blanks in the subject shrink to one space, and its raw 0xE9 bytes, invalid as UTF-8,
    // come out as é. $Forwarded sets the flag and also stays a keyword. The message id loses its
    // outer blanks and brackets but keeps the inner space. The date is in UTC: 12:30 at +0200 is
    // 10:30, the same instant as INTERNALDATE.
    EXPECT_EQ(summary_list_text({row}),
              "[{\"folder\":\"INBOX\",\"uid\":90,\"messageId\":\"id 1@x.org\",\"subject\":\"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xC3\xA9t\xC3\xA9 report\",\"from\":{\"name\":\"Zo\xC3\xAB\\\" \xC3\x9Cnal\",\"email\":\"zoe@x.org\"},\"to\":[{\"name\":null,\"email\":\"bob@y.org\"},{\"name\":\"Carol\",\"email\":\"carol@z.org\"}],\"cc\":[{\"name\":null,\"email\":\"dan@w.org\"}],"
              "\"date\":\"2025-06-03T10:30:00Z\",\"preview\":\"Caf\xC3\xA9 &eacute;? & Zerowidth space \xD9\x85\xD8\xB1\",\"flags\":{\"seen\":true,\"flagged\":false,\"answered\":false,\"draft\":false,\"forwarded\":true,\"mdnSent\":false,\"keywords\":[\"$Forwarded\",\"Later\"]},\"hasAttachments\":true,\"size\":4321,\"isBulk\":true,\"sendAt\":null,\"importance\":\"high\",\"inReplyTo\":\"parent@x.org\",\"references\":[\"root@x.org\",\"parent@x.org\"],\"smime\":null}]");
}
