#include "core/imap/response.h"

#include <gtest/gtest.h>

using namespace pevo_core::imap;

namespace {

ImapResponse parse_all(std::string_view bytes) {
    auto out = parse_response(bytes);
    EXPECT_TRUE(out) << bytes;
    if (!out) return {};
    EXPECT_EQ(out->consumed, bytes.size()) << bytes;
    return out->response;
}

}  // namespace

TEST(Response, StatusResponsesAndCodes) {
    auto g = parse_all("* OK [CAPABILITY IMAP4rev1 LITERAL+ auth=plain] ready\r\n");
    EXPECT_EQ(g.kind, ImapResponse::Kind::Status);
    ASSERT_TRUE(g.text.code);
    EXPECT_EQ(g.text.code->kind, CodeKind::Capability);
    EXPECT_EQ(g.text.code->texts, (std::vector<std::string>{"IMAP4rev1", "LITERAL+", "auth=plain"}));
    EXPECT_EQ(*g.text.text, "ready");

    auto t = parse_all("A7 ok [COPYUID 9 4:6,8 104:106,108] done\r\n");
    EXPECT_EQ(t.kind, ImapResponse::Kind::Tagged);
    EXPECT_EQ(t.tag, "A7");
    EXPECT_EQ(t.status, Status::Ok);
    ASSERT_TRUE(t.text.code);
    EXPECT_EQ(t.text.code->kind, CodeKind::CopyUid);
    EXPECT_EQ(t.text.code->number, 9u);
    EXPECT_EQ(t.text.code->set, (UidSet{{4, 6, true}, {8, 8, false}}));
    EXPECT_EQ(t.text.code->dest, (UidSet{{104, 106, true}, {108, 108, false}}));

    auto a = parse_all("P2 OK [APPENDUID 38505 3955] APPEND completed\r\n");
    EXPECT_EQ(a.text.code->kind, CodeKind::AppendUid);
    EXPECT_EQ(a.text.code->set, (UidSet{{3955, 3955, false}}));

    auto pf = parse_all("* OK [PERMANENTFLAGS (\\Seen \\Deleted $Forwarded \\*)] Limited\r\n");
    EXPECT_EQ(pf.text.code->texts, (std::vector<std::string>{"\\Seen", "\\Deleted", "$Forwarded", "\\*"}));

    auto unknown = parse_all("P3 NO [UNAVAILABLE] try later\r\n");
    EXPECT_FALSE(unknown.text.code) << "unknown codes stay in the text";
    EXPECT_EQ(*unknown.text.text, "[UNAVAILABLE] try later");

    auto bye = parse_all("* BYE\r\n");
    EXPECT_EQ(bye.status, Status::Bye);
    EXPECT_FALSE(bye.text.text);

    auto cont = parse_all("+ \r\n");
    EXPECT_EQ(cont.kind, ImapResponse::Kind::Continuation);
    auto cont2 = parse_all("+ Ready for literal\r\n");
    EXPECT_EQ(*cont2.text.text, "Ready for literal");
}

TEST(Response, MailboxData) {
    auto cap = parse_all("* CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN\r\n");
    EXPECT_EQ(cap.kind, ImapResponse::Kind::Capability);
    EXPECT_EQ(cap.texts.size(), 3u);

    auto list = parse_all("* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n");
    EXPECT_EQ(list.kind, ImapResponse::Kind::List);
    EXPECT_EQ(list.texts, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
    EXPECT_EQ(*list.delimiter, "/");
    EXPECT_EQ(list.mailbox, "Sent Items");

    auto nil = parse_all("* LIST () NIL {5}\r\nA\"B C\r\n");
    EXPECT_FALSE(nil.delimiter);
    EXPECT_EQ(nil.mailbox, "A\"B C");

    auto search = parse_all("* SEARCH 2 84 882\r\n");
    EXPECT_EQ(search.numbers, (std::vector<uint32_t>{2, 84, 882}));
    EXPECT_TRUE(parse_all("* SEARCH\r\n").numbers.empty());
    EXPECT_FALSE(parse_response("* SEARCH 4 5 (MODSEQ 917162500)\r\n")) << "left to the raw reader";

    auto st = parse_all("* STATUS \"Entw&APw-rfe\" (MESSAGES 231 UNSEEN 3)\r\n");
    EXPECT_EQ(st.kind, ImapResponse::Kind::StatusData);
    EXPECT_EQ(st.mailbox, "Entw&APw-rfe");
    ASSERT_EQ(st.items.size(), 2u);
    EXPECT_EQ(st.items[1].name, "UNSEEN");
    EXPECT_EQ(st.items[1].value, 3u);

    EXPECT_EQ(parse_all("* 23 EXPUNGE\r\n").kind, ImapResponse::Kind::Expunge);
    EXPECT_EQ(parse_all("* FLAGS (\\Answered \\Flagged)\r\n").texts.size(), 2u);
}

TEST(Response, FetchAttributes) {
    std::string bytes =
        "* 12 FETCH (UID 4827 FLAGS (\\Seen $MDNSent) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
        "RFC822.SIZE 4286 ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" \"IMAP4rev1 WG mtg\" "
        "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) NIL NIL "
        "((NIL NIL \"imap\" \"cac.washington.edu\")) NIL NIL NIL \"<B27397-0100000@cac.washington.edu>\") "
        "BODY[HEADER.FIELDS (LIST-ID PRECEDENCE)] {12}\r\nList-Id: x\r\n"
        " BODY[1.2.MIME] NIL BODY[1]<0> \"abc\" MODSEQ (12345))\r\n";
    auto f = parse_all(bytes);
    ASSERT_EQ(f.kind, ImapResponse::Kind::Fetch);
    EXPECT_EQ(f.number, 12u);
    ASSERT_EQ(f.attrs.size(), 9u);
    EXPECT_EQ(f.attrs[0].number, 4827u);
    EXPECT_EQ(f.attrs[1].flags, (std::vector<std::string>{"\\Seen", "$MDNSent"}));
    EXPECT_EQ(f.attrs[2].text, "17-Jul-1996 02:44:25 -0700");
    EXPECT_EQ(f.attrs[3].number, 4286u);
    const auto& env = *f.attrs[4].envelope;
    EXPECT_EQ(*env.subject, "IMAP4rev1 WG mtg");
    EXPECT_EQ(*env.from->at(0).name, "Terry Gray");
    EXPECT_FALSE(env.sender);
    EXPECT_EQ(*env.to->at(0).mailbox, "imap");
    EXPECT_EQ(f.attrs[5].section.kind, Section::Kind::HeaderFields);
    EXPECT_EQ(f.attrs[5].section.fields, (std::vector<std::string>{"LIST-ID", "PRECEDENCE"}));
    EXPECT_EQ(*f.attrs[5].data, "List-Id: x\r\n");
    EXPECT_EQ(f.attrs[6].section.part, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(f.attrs[6].section.kind, Section::Kind::Mime);
    EXPECT_FALSE(f.attrs[6].data);
    EXPECT_EQ(*f.attrs[7].origin, 0u);
    EXPECT_EQ(f.attrs[8].kind, FetchAttr::Kind::ModSeq);
}

TEST(Response, QuotedStringsAndTheirEscapes) {
    struct Case {
        const char* quoted;
        const char* value;
    };
    for (const auto& c : std::vector<Case>{
             {R"("")", ""},
             {R"("plain text")", "plain text"},
             {R"("\"lead")", "\"lead"},
             {R"("mid\\dle")", "mid\\dle"},
             {R"("tail\"")", "tail\""},
             {R"("\\\"\\")", "\\\"\\"},
             {"\"caf\xC3\xA9 (8-bit)\"", "caf\xC3\xA9 (8-bit)"},
         }) {
        auto r = parse_all(std::string("* LIST () \"/\" ") + c.quoted + "\r\n");
        EXPECT_EQ(r.mailbox, c.value) << c.quoted;
    }
    for (const char* bad : {R"("a\b")", R"("open)", "\"line\r\nend\"", "\"bare\nend\"", R"("ends in \)"}) {
        std::string line = std::string("* LIST () \"/\" ") + bad + "\r\n";
        auto r = parse_response(line);
        EXPECT_TRUE(!r || r->consumed != line.size()) << bad;
    }
}

TEST(Response, FetchItemNamesInAnyCaseAndAfterARefusedFetch) {
    // A refused FETCH leaves nothing behind for the next one.
    EXPECT_FALSE(parse_response("* 1 FETCH (UID 7 FLAGS (\\Seen) RFC822.SIZE x)\r\n"));
    auto f = parse_all("* 2 fetch (uid 8 Rfc822.Size 40 rfc822.header NIL body[] NIL bodystructure (\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1) modseq (5))\r\n");
    ASSERT_EQ(f.attrs.size(), 6u);
    EXPECT_EQ(f.attrs[0].kind, FetchAttr::Kind::Uid);
    EXPECT_EQ(f.attrs[0].number, 8u);
    EXPECT_EQ(f.attrs[1].kind, FetchAttr::Kind::Rfc822Size);
    EXPECT_EQ(f.attrs[1].number, 40u);
    EXPECT_EQ(f.attrs[2].kind, FetchAttr::Kind::Rfc822Header);
    EXPECT_EQ(f.attrs[3].kind, FetchAttr::Kind::BodySection);
    EXPECT_EQ(f.attrs[4].kind, FetchAttr::Kind::BodyStructure);
    EXPECT_EQ(f.attrs[5].kind, FetchAttr::Kind::ModSeq);
    EXPECT_TRUE(f.attrs[1].flags.empty());
}

TEST(Response, AFetchOfVeryManyItemsDoesNotSizeTheOnesAfterIt) {
    std::string many = "* 1 FETCH (UID 1";
    for (int i = 0; i < 5000; ++i) many += " X-ITEM " + std::to_string(i);
    many += ")\r\n";
    EXPECT_EQ(parse_all(many).attrs.size(), 5001u);
    auto next = parse_all("* 2 FETCH (UID 2 FLAGS ())\r\n");
    EXPECT_EQ(next.attrs.size(), 2u);
    EXPECT_LE(next.attrs.capacity(), 16u) << "room set aside after a long answer";
}

TEST(Response, UnknownFetchAttributesAreSkippedNotFatal) {
    auto f = parse_all("* 3 FETCH (X-GM-LABELS (\\Inbox \"a b\" {3}\r\nx y) UID 9 X-GM-MSGID 1278455344230334865)\r\n");
    ASSERT_EQ(f.attrs.size(), 3u);
    EXPECT_EQ(f.attrs[0].kind, FetchAttr::Kind::Other);
    EXPECT_EQ(f.attrs[0].text, "X-GM-LABELS");
    EXPECT_EQ(f.attrs[1].kind, FetchAttr::Kind::Uid);
    EXPECT_EQ(f.attrs[1].number, 9u);
}

TEST(Response, BodyStructures) {
    std::string bytes =
        "* 1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 1152 23 NIL NIL NIL NIL)"
        "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") \"<id1>\" NIL \"BASE64\" 4554 NIL "
        "(\"attachment\" (\"FILENAME\" \"a.pdf\")) NIL NIL)"
        "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 342 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
        "(\"TEXT\" \"HTML\" NIL NIL NIL \"QUOTED-PRINTABLE\" 20 1) 10)"
        " \"MIXED\" (\"BOUNDARY\" \"b1\") NIL (\"en\" \"de\") NIL))\r\n";
    auto f = parse_all(bytes);
    ASSERT_EQ(f.attrs.size(), 1u);
    const auto& b = *f.attrs[0].body;
    EXPECT_EQ(b.kind, BodyStructure::Kind::Multipart);
    EXPECT_EQ(b.subtype, "MIXED");
    ASSERT_EQ(b.children.size(), 3u);
    EXPECT_EQ(b.children[0].kind, BodyStructure::Kind::Text);
    EXPECT_EQ(b.children[0].lines, 23u);
    EXPECT_EQ(b.children[1].kind, BodyStructure::Kind::Basic);
    EXPECT_EQ(*b.children[1].id, "<id1>");
    EXPECT_EQ(b.children[1].encoding, "BASE64");
    EXPECT_EQ(b.children[1].disposition->type, "attachment");
    EXPECT_EQ(b.children[1].disposition->params->at(0).second, "a.pdf");
    const auto& msg = b.children[2];
    EXPECT_EQ(msg.kind, BodyStructure::Kind::Message);
    EXPECT_EQ(*msg.envelope->subject, "inner");
    ASSERT_EQ(msg.children.size(), 1u);
    EXPECT_EQ(msg.children[0].subtype, "HTML");
    EXPECT_EQ(b.params->at(0).second, "b1");
    EXPECT_EQ(b.language, (std::vector<std::string>{"en", "de"}));
}

TEST(Response, RefusedForms) {
    for (const char* bad : {
             "* ESEARCH (TAG \"A1\") UID ALL 1:3\r\n",
             "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n",
             "* 0 FETCH (UID 1)\r\n",
             "* 1 FETCH (UID 1\r\n",
             "* 1 FETCH (BODY[] {10}\r\nabc)\r\n",
             "P1 MAYBE\r\n",
             "* SEARCH 4294967296\r\n",
             "\r\n",
         }) {
        auto r = parse_response(bad);
        EXPECT_TRUE(!r || r->consumed != std::string_view(bad).size()) << bad;
    }
}

TEST(Response, DeepNestingIsRefusedNotRecursedWithoutEnd) {
    std::string deep = "* 1 FETCH (BODYSTRUCTURE ";
    for (int i = 0; i < 5000; ++i) deep += "(";
    deep += "\r\n";
    EXPECT_FALSE(parse_response(deep));
}

TEST(Response, TooDeepBodyStructureIsSkippedAndTheRestKept) {
    // 999 nested multiparts around one text part, a quoted ")" and a literal
    // inside: the structure is passed over whole, UID and ENVELOPE still count.
    std::string bs;
    for (int i = 0; i < 1000; ++i) bs += "(";
    bs += "\"TEXT\" \"PLAIN\" (\"NAME\" \")(\") NIL {3}\r\n)(( \"7BIT\" 5 1 NIL NIL NIL NIL)";
    for (int i = 0; i < 999; ++i) bs += " \"MIXED\" (\"BOUNDARY\" \"b\") NIL NIL NIL)";
    std::string line = "* 3 FETCH (UID 42 BODYSTRUCTURE " + bs +
                       " ENVELOPE (NIL \"Deep\" NIL NIL NIL NIL NIL NIL NIL \"<d@x>\") FLAGS (\\Seen))\r\n";
    auto r = parse_all(line);
    ASSERT_EQ(r.kind, ImapResponse::Kind::Fetch);
    ASSERT_EQ(r.attrs.size(), 4u);
    EXPECT_EQ(r.attrs[0].number, 42u);
    EXPECT_EQ(r.attrs[1].kind, FetchAttr::Kind::BodyStructure);
    EXPECT_FALSE(r.attrs[1].body);
    ASSERT_TRUE(r.attrs[2].envelope);
    EXPECT_EQ(r.attrs[2].envelope->subject, "Deep");
    EXPECT_EQ(r.attrs[3].flags, (std::vector<std::string>{"\\Seen"}));

    // Within the limit the structure is read as before.
    std::string shallow = "* 3 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1) \"MIXED\"))\r\n";
    auto s = parse_all(shallow);
    ASSERT_TRUE(s.attrs[0].body);
    EXPECT_EQ(s.attrs[0].body->children.size(), 1u);

    // An unbalanced deep structure is still refused.
    std::string unbalanced = "* 3 FETCH (UID 1 BODYSTRUCTURE " + std::string(1000, '(') + "))\r\n";
    EXPECT_FALSE(parse_response(unbalanced));
}
