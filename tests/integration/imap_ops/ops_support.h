// What the IMAP operation tests share: a small corpus, one message per trait,
// appended to a folder of the test's own, and checks that end a coroutine's
// test body.
#pragma once

#include "core/imap/client.h"
#include "core/imap/folders_ops.h"
#include "core/imap/store_ops.h"
#include "core/records.h"

#include "peers.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Inside a coroutine: a failed check ends the test body.
#define CO_REQUIRE(cond)                                       \
    if (!(cond)) {                                             \
        ADD_FAILURE() << "requirement failed: " #cond;          \
        co_return;                                             \
    }
#define CO_REQUIRE_OK(r)                                                               \
    if (!(r)) {                                                                        \
        ADD_FAILURE() << #r << ": " << (r).error().text();                             \
        co_return;                                                                     \
    }

#define REQUIRE_SHARED(p)    \
    auto p = peers::shared(); \
    if (!p.present()) GTEST_SKIP() << "run through scripts/with-test-servers"

namespace ostrel_test {

// The corpus: one message per trait the summaries and details must read.
inline const std::string kEncoded = crlf(
    "From: =?UTF-8?B?2YXYsdmK2YU=?= <maryam@example.org>\n"
    "To: \"Bob\" <bob@example.org>, =?iso-8859-1?Q?J=F6rg?= <joerg@example.org>\n"
    "Subject: =?ISO-8859-1?Q?Caf=E9?= und =?KOI8-R?B?8NLJ18XU?=\n"
    "Message-ID: <encoded@corpus>\n"
    "Date: Tue, 3 Jun 2025 10:00:00 +0200\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Gr=FC=DFe aus K=F6ln\n");

inline const std::string kNested = crlf(
    "From: Ann <ann@example.org>\n"
    "To: bob@example.org\n"
    "Subject: Quarterly report\n"
    "Message-ID: <nested@corpus>\n"
    "In-Reply-To: <encoded@corpus>\n"
    "References: <root@corpus> <encoded@corpus>\n"
    "Date: Wed, 4 Jun 2025 09:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "The figures are attached.\n"
    "--inner\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>The <b>figures</b> are attached.</p>\n"
    "--inner--\n"
    "--outer\n"
    "Content-Type: application/pdf; name*=utf-8''%E2%82%AC%20report.pdf\n"
    "Content-Disposition: attachment; filename*=utf-8''%E2%82%AC%20report.pdf\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQgdGVzdA==\n"
    "--outer--\n");

inline const std::string kCid = crlf(
    "From: News <news@example.org>\n"
    "To: bob@example.org\n"
    "Subject: Picture inside\n"
    "Message-ID: <cid@corpus>\n"
    "Date: Thu, 5 Jun 2025 09:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/related; boundary=\"rel\"\n"
    "\n"
    "--rel\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<html><head><title>T</title></head><body><p>Look</p><img src=\"cid:logo@x\"></body></html>\n"
    "--rel\n"
    "Content-Type: image/png\n"
    "Content-ID: <logo@x>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--rel--\n");

inline const std::string kSigned = crlf(
    "From: Signer <signer@example.org>\n"
    "To: bob@example.org\n"
    "Subject: Signed\n"
    "Message-ID: <signed@corpus>\n"
    "Date: Fri, 6 Jun 2025 09:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=\"sig\"\n"
    "\n"
    "--sig\n"
    "Content-Type: text/plain\n"
    "\n"
    "I signed this.\n"
    "--sig\n"
    "Content-Type: application/pkcs7-signature; name=smime.p7s\n"
    "Content-Disposition: attachment; filename=smime.p7s\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "MIIBAAYJKoZIhvcNAQcC\n"
    "--sig--\n");

inline const std::string kBulk = crlf(
    "From: Shop <no-reply@shop.example>\n"
    "To: bob@example.org\n"
    "Subject: Offers\n"
    "Message-ID: <bulk@corpus>\n"
    "Date: Sat, 7 Jun 2025 09:00:00 +0000\n"
    "Precedence: bulk\n"
    "List-Id: <offers.shop.example>\n"
    "List-Unsubscribe: <mailto:leave@shop.example>\n"
    "Importance: high\n"
    "Disposition-Notification-To: no-reply@shop.example\n"
    "X-Ovelta-Send-At: 2026-05-01T11:00:00+02:00\n"
    "\n"
    "Deals &amp; more\n");

inline const std::string kNoId = crlf(
    "From: someone@example.org\n"
    "Subject: No id, no date\n"
    "\n"
    "plain\n");

struct Corpus {
    std::string folder;
    std::vector<uint32_t> uids;  // in the order above
};

inline boost::asio::awaitable<pevo_core::Result<pevo_core::imap::ImapSession>> login(const peers::Peers& p) {
    co_return co_await pevo_core::imap::connect_and_login(p.settings(), p.pass);
}

inline boost::asio::awaitable<pevo_core::Result<Corpus>> seed(pevo_core::imap::ImapSession& s, std::string folder) {
    using namespace pevo_core;
    using namespace pevo_core::imap;
    if (auto r = co_await create_and_subscribe(s, folder); !r) co_return fail(std::move(r).error());
    Corpus c{folder, {}};
    auto internal = std::chrono::sys_days{std::chrono::year{2024} / std::chrono::March / 5} + std::chrono::hours{7} +
                    std::chrono::minutes{7} + std::chrono::seconds{2};
    for (const std::string* m : {&kEncoded, &kNested, &kCid, &kSigned, &kBulk, &kNoId}) {
        std::vector<MessageFlag> arg1{};
        auto uid = co_await append_message(s, folder, arg1, internal, *m);
        if (!uid) co_return fail(std::move(uid).error());
        if (!*uid) co_return fail(protocol_error("no APPENDUID"));
        c.uids.push_back(**uid);
    }
    co_return c;
}

inline const pevo_core::MessageSummary* find_uid(const std::vector<pevo_core::MessageSummary>& v, uint32_t uid) {
    for (const auto& s : v)
        if (s.uid == uid) return &s;
    return nullptr;
}

inline boost::asio::awaitable<pevo_core::Result<uint32_t>> append_one(pevo_core::imap::ImapSession& s,
                                                                     const std::string& folder, const std::string& msg) {
    using namespace pevo_core;
    using namespace pevo_core::imap;
    std::vector<MessageFlag> none;
    auto at = std::chrono::sys_days{std::chrono::year{2025} / std::chrono::June / 3};
    auto uid = co_await append_message(s, folder, none, at, msg);
    if (!uid) co_return fail(std::move(uid).error());
    if (!*uid) co_return fail(protocol_error("no APPENDUID"));
    co_return **uid;
}

}  // namespace ostrel_test
