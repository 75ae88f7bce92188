// Messages with more MIME parts than are read: the detail of each is held to
// the one recorded in fixtures/ when parts were still read all at once, so a
// change in how the parts are read cannot change what the reading pane shows.
#include "core/imap/detail.h"
#include "core/mime/gmime_parts.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace pevo_core;
using namespace pevo_core::imap::detail;
using namespace pevo_core::mime;

namespace {

std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }

std::string addr(const Address& a) { return opt(a.name) + " <" + a.email + ">"; }

std::string addrs(const std::vector<Address>& list) {
    std::string out;
    for (const auto& a : list) out += addr(a) + "; ";
    return out;
}

// Every field of the detail, one per line, attachments one per line: a
// difference shows as a line of the diff.
std::string dump(const MessageDetail& d) {
    std::ostringstream o;
    o << "messageId " << opt(d.message_id) << "\nsubject " << d.subject << "\nfrom "
      << (d.from ? addr(*d.from) : "none") << "\nto " << addrs(d.to) << "\ncc " << addrs(d.cc) << "\ndate " << d.date
      << "\npreview " << d.preview << "\nhasAttachments " << d.has_attachments << "\nsize " << d.size << "\nisBulk "
      << d.is_bulk << "\nsendAt " << opt(d.send_at) << "\nimportance " << static_cast<int>(d.importance)
      << "\ninReplyTo " << opt(d.in_reply_to) << "\nreferences " << d.references.size() << "\nsmime "
      << (d.smime ? std::to_string(static_cast<int>(*d.smime)) : "none") << "\nreplyTo " << addrs(d.reply_to)
      << "\nbcc " << addrs(d.bcc) << "\nlistUnsubscribe " << opt(d.list_unsubscribe) << "\nreadReceiptTo "
      << (d.read_receipt_to ? addr(*d.read_receipt_to) : "none") << " " << d.read_receipt_matches_sender << "\n";
    o << "html " << opt(d.html) << "\ntext " << opt(d.text) << "\n";
    for (const auto& a : d.attachments)
        o << "attachment " << a.id << " | " << a.filename << " | " << a.mime_type << " | " << a.size << " | "
          << a.inline_ << " | " << opt(a.content_id) << "\n";
    return o.str();
}

// Part `i` of the top-level list: kinds in turn, so that every way a part
// can be read (and skipped) recurs all along the message.
std::string kind_of_part(size_t i, const std::string& top) {
    std::string n = std::to_string(i);
    switch (i % 13) {
        case 0: return "Content-Type: application/octet-stream; name=\"p" + n + ".bin\"\nContent-Transfer-Encoding: base64\n\nUEsDBBQAAAAIAAAAIQBk\n";
        case 1: return "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9" + n + ".pdf\n\n%PDF-1.4 " + n + "\n";
        case 2: return "Content-Type: image/png\nContent-ID: <img" + n + "@x>\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n";
        case 3: return "Content-Type: text/plain; charset=utf-8\nContent-Disposition: attachment; filename=notes" + n + ".txt\nContent-Transfer-Encoding: quoted-printable\n\ncaf=C3=A9 " + n + "=\n line\n";
        case 4: return "Content-Type: text/plain; charset=iso-8859-1\n\ninline text " + n + " caf\xe9\n";
        case 5: return "Content-Type: message/rfc822\n\nSubject: enclosed " + n + "\nFrom: e@example.org\n\nenclosed body\n";
        case 6: return "Content-Type: multipart/mixed; boundary=\"in" + n + "\"\n\npreamble\n--in" + n +
                       "\nContent-Type: application/zip; name=a" + n + ".zip\n\nPK\n--in" + n +
                       "\nContent-Type: text/csv\nContent-Disposition: attachment\n\na,b\n--in" + n + "--\nepilogue\n";
        case 7: return "Content-Type: application/pkcs7-signature; name=smime.p7s\n\nsig\n";
        case 8: return "Content-Type: image/jpeg; name=photo" + n + ".jpg\nContent-Disposition: INLINE\n\n\xff\xd8\xff\n";
        case 9: return "Content-Type: text/html; charset=utf-8\n\n<p>part " + n + " <img src=\"cid:img" + std::to_string(i - 7) + "@x\"></p>\n";
        case 10: return "\nno content type " + n + "\n";
        case 11: return "Content-Type: application/octet-stream; name=\"caf\xe9" + n + ".bin\"\n\nbytes\n";
        default: return "Content-Type: text/plain\n\nlooks like a delimiter but is not:\n--" + top + "x\n-- " + top + "\n";
    }
}

// A multipart/mixed message whose alternative body comes first, then `lead`
// short text attachments, then `parts` parts of the kinds above; every fifth
// delimiter carries transport padding (RFC 2046 section 5.1.1).
std::string many_parts_message(size_t parts, size_t lead = 0) {
    const std::string top = "top b";
    std::string m = "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>, c@example.org\nSubject: =?utf-8?Q?many_parts?=\n"
                    "Date: Tue, 3 Jun 2025 10:00:00 +0200\nMessage-ID: <many@example.org>\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"" + top + "\"\n\nThis is a preamble.\n"
                    "--" + top + "\nContent-Type: multipart/alternative; boundary=alt\n\n--alt\nContent-Type: text/plain\n\n"
                    "plain body\n--alt\nContent-Type: text/html\n\n<p>html body <img src=\"cid:img2@x\"> <img src=\"cid:none@x\"></p>\n--alt--\n";
    for (size_t i = 0; i < lead; ++i)
        m += "--" + top + "\nContent-Type: text/x-lead\nContent-Disposition: attachment\n\nlead " + std::to_string(i) + "\n";
    for (size_t i = 0; i < parts; ++i) m += "--" + top + (i % 5 == 0 ? " \t" : "") + "\n" + kind_of_part(i, top);
    m += "--" + top + "--\nepilogue\n--" + top + "\nnot a part\n";
    return m;
}

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(ostrel_test::env("OSTREL_SOURCE_DIR")) / "tests/unit/imap_ops/fixtures" / name;
}

void expect_as_recorded(const std::string& raw, const std::string& name) {
    auto d = build_message_detail("INBOX", 9, raw, {}, std::nullopt, 4321);
    ASSERT_TRUE(d) << d.error().text();
    std::string got = dump(*d);
    auto path = fixture(name);
    std::string want = std::filesystem::exists(path) ? ostrel_test::read_file(path) : std::string();
    if (want.empty() || got != want) {
        std::ofstream(path.string() + ".actual", std::ios::binary) << got;
        FAIL() << name << " differs from its record; this run's detail is in " << path << ".actual";
    }
}

}  // namespace

TEST(ManyParts, DetailIsTheRecordedOneWhereverTheLimitCuts) {
    // Parts, delimiters of nested multiparts included, far past the limit:
    // the cut falls inside the top-level list.
    expect_as_recorded(ostrel_test::crlf(many_parts_message(kMaxParts + 700)), "many_parts_crlf.txt");
    // LF line ends as some servers store them, and the cut among the parts of
    // a nested multipart: after its first part, and right after its preamble.
    expect_as_recorded(many_parts_message(kMaxParts, 9), "many_parts_lf.txt");
    expect_as_recorded(ostrel_test::crlf(many_parts_message(kMaxParts, 10)), "many_parts_nested_cut.txt");
    // Fewer parts than the limit: the whole message is read.
    expect_as_recorded(ostrel_test::crlf(many_parts_message(kMaxParts / 2)), "many_parts_under.txt");
}

TEST(ManyParts, TheTinyPartsOfTheBenchmarkShape) {
    std::string m = "Subject: tiny\r\nDate: Wed, 4 Jun 2025 10:00:00 +0000\r\nContent-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
                    "--=_b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe parts follow.\r\n";
    for (size_t i = 0; i < 3 * kMaxParts; ++i)
        m += "--=_b\r\nContent-Type: application/octet-stream; name=\"p" + std::to_string(i) +
             ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsDBBQAAAAIAAAAIQBkYXRhIG9mIGEgdGlueSBwYXJ0\r\n";
    m += "--=_b--\r\n";
    expect_as_recorded(m, "many_parts_tiny.txt");
}

namespace {

// Part forms at the edges of what is read without the parser's objects: each
// must come out as the parser reads it inside the whole message.
const std::vector<std::string> kPartForms = {
    "Content-Type: application/octet-stream; name=\"a.bin\"\nContent-Transfer-Encoding: base64\n\nUEsDBB\nQ=AAA!!AI=\n",
    "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: Quoted-Printable  \n\ncaf=C3=A9 soft=\nbreak =3D =ZZ end=\n",
    "Content-Type: text/plain\nContent-Transfer-Encoding: BASE64\n\naGVsbG8gd29ybGQ=\n",
    "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\nContent-Transfer-Encoding: base64\n\naGk=\n",
    "Content-Type: text/plain\nContent-Type: application/pdf\n\n%PDF\n",
    "Content-Type: application/pdf;\n\tname=\"folded\n name.pdf\"\nContent-Disposition: attachment\n\n%PDF\n",
    "Content-Type: text/plain\n \nX-After: blank continuation\n\nbody\n",
    "Content-Type: application/octet-stream; name=\"=?utf-8?q?caf=C3=A9?=.bin\"\n\nx\n",
    "Content-Type: application/octet-stream; name=\"caf\xc3\xa9.bin\"\n\nx\n",
    "Content-Type : application/zip; name=spaced.zip\n\nPK\n",
    "X_Odd.Name!: v\nContent-Type: (comment) image/png; name=c.png\nContent-ID: <c@x>\n\n\x89PNG\n",
    "Content-Type: Text/HTML; Charset=ISO-8859-1\n\n<p>caf\xe9</p>\n",
    "\nno headers at all\n",
    "Content-Type: text/plain",
    "Content-Type: text/plain\n",
    "Content-Type: application/octet-stream\nContent-Transfer-Encoding: x-uuencode\n\nbegin 644 u.bin\n#86)C\n`\nend\n",
    "Content-Type: application/octet-stream; name=e.bin\nContent-Transfer-Encoding:\n\nraw\n",
    "Content-Type: application/octet-stream; name=w.bin\nContent-Transfer-Encoding: base64\n  \n\naGk=\n",
    "Content-Type: message/rfc822\n\nSubject: inner\n\ninner body\n",
    "Content-Type: multipart/mixed; boundary=in\n\n--in\nContent-Type: text/csv\n\na,b\n--in--\n",
    "Content-Type: application/octet-stream; name=cr.bin\rX-Hidden: y\n\nz\n",
    "Content-Type:application/octet-stream;name=tight.bin\nContent-Transfer-Encoding:base64\n\nYQ==\n",
    std::string("Content-Type: application/octet-stream; name=nul.bin\n\na\0b\n", 58),
    "Content-Type: image/jpeg; name=i.jpg\nContent-Disposition: inline\nContent-Transfer-Encoding: binary\n\n\xff\xd8\n",
    // A CR of the body's own before an LF delimiter line stays the part's.
    "Content-Type: application/octet-stream; name=cr-end.bin\n\nabc\r\n",
    "Content-Type: text/plain\n\nlast line ends in CR\r\n",
};

std::string message_of_parts(const std::vector<std::string>& forms, size_t total) {
    std::string m = "From: a@example.org\nSubject: forms\nDate: Wed, 4 Jun 2025 10:00:00 +0000\n"
                    "Content-Type: multipart/mixed; boundary=\"=_f\"\n\n--=_f\nContent-Type: text/plain\n\nlead\n";
    for (size_t i = 0; i < total; ++i) {
        m += "--=_f\n";
        m += i < forms.size() ? forms[i] : "Content-Type: application/octet-stream; name=pad.bin\n\npad\n";
    }
    return m + "--=_f--\n";
}

std::string leading_parts(const MessageDetail& d, size_t n) {
    std::string out = "html " + opt(d.html) + "\ntext " + opt(d.text) + "\n";
    for (size_t i = 0; i < d.attachments.size() && i < n; ++i) {
        const auto& a = d.attachments[i];
        out += "attachment " + a.id + " | " + a.filename + " | " + a.mime_type + " | " + std::to_string(a.size) + " | " +
               std::to_string(a.inline_) + " | " + opt(a.content_id) + "\n";
    }
    return out;
}

}  // namespace

TEST(ManyParts, PartsReadOneByOneAreReadAsInTheWholeMessage) {
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        auto form = [&](std::string m) { return crlf ? ostrel_test::crlf(m) : m; };
        // Few parts: the parser reads the whole message; many: one part at a time.
        const std::string few = form(message_of_parts(kPartForms, kPartForms.size()));
        const std::string many = form(message_of_parts(kPartForms, 3 * kPartForms.size()));
        auto whole = build_message_detail("INBOX", 1, few, {}, std::nullopt, 1);
        auto one_by_one = build_message_detail("INBOX", 1, many, {}, std::nullopt, 1);
        ASSERT_TRUE(whole && one_by_one);
        ASSERT_GE(one_by_one->attachments.size(), whole->attachments.size());
        EXPECT_EQ(leading_parts(*one_by_one, whole->attachments.size()), leading_parts(*whole, whole->attachments.size()));
        // A part's bytes, decoded only when they are taken out, are as many
        // as its size says and the same on either road.
        for (const auto& a : whole->attachments) {
            SCOPED_TRACE(a.id + " " + a.filename);
            auto from_few = part_from_raw_message(few, a.id);
            auto from_many = part_from_raw_message(many, a.id);
            ASSERT_TRUE(from_few && from_many);
            EXPECT_EQ(from_few->second.size(), a.size);
            EXPECT_EQ(from_many->second, from_few->second);
        }
    }
}

// The search for lines that begin with "--" finds each of them, in order,
// wherever it falls against the blocks it reads at a time, up to the last
// bytes of the text.
TEST(ManyParts, EveryDashedLineIsFound) {
    auto slow = [](std::string_view s, size_t from) {
        for (size_t i = from; i + 2 < s.size(); ++i)
            if (s[i] == '\n' && s[i + 1] == '-' && s[i + 2] == '-') return i + 1;
        return std::string_view::npos;
    };
    for (size_t size = 0; size <= 70; ++size) {
        for (size_t at = 0; at < size; ++at) {
            for (std::string_view mark : {"\n--", "\n-", "-\n-", "\n\n--"}) {
                std::string s(size, 'a');
                // Line breaks not followed by "--".
                if (size > 20) s[size / 2] = '\n';
                if (size > 50) s[size / 3] = '\n';
                s.replace(at, std::min(mark.size(), size - at), mark.substr(0, size - at));
                SCOPED_TRACE(testing::PrintToString(s));
                std::vector<size_t> want, got;
                for (size_t i = slow(s, 0); i != std::string_view::npos; i = slow(s, i)) want.push_back(i);
                for (size_t i = mime::next_dash_line(s, 0); i != std::string_view::npos; i = mime::next_dash_line(s, i))
                    got.push_back(i);
                EXPECT_EQ(got, want);
            }
        }
    }
}
