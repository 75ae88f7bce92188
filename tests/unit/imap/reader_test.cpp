#include "core/imap/reader.h"

#include "tests/unit/imap/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pevo_core;
using namespace pevo_core::imap;

namespace {

std::optional<ImapLine> take(ReadBuffer& b) {
    auto r = read_response(b);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? *r : std::nullopt;
}

}  // namespace

TEST(Reader, EmptyOrShortOfNeededReturnsNoneAndKeepsNeeded) {
    ReadBuffer b("h");
    EXPECT_FALSE(take(b));
    EXPECT_EQ(b.needed, 0u);

    b.append("* OK hel");
    EXPECT_FALSE(take(b));
    EXPECT_EQ(b.needed, 9u) << "buffer length + 1 without a line feed";
    b.needed = 50;
    b.append("lo\r\n");
    EXPECT_FALSE(take(b)) << "fewer bytes than needed: no scan at all";
    EXPECT_EQ(b.needed, 50u);
    b.needed = 0;
    auto line = take(b);
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->get());
    EXPECT_EQ(line->get()->kind, ImapResponse::Kind::Status);
    EXPECT_EQ(*line->get()->text.text, "hello");
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.needed, 0u);
}

TEST(Reader, BareLineFeedEndsAResponse) {
    ReadBuffer b("h");
    b.append("* 3 EXISTS\n");
    auto line = take(b);
    ASSERT_TRUE(line && line->get());
    EXPECT_EQ(line->get()->kind, ImapResponse::Kind::Exists);
    EXPECT_EQ(line->get()->number, 3u);
}

TEST(Reader, LiteralBytesAreSkippedNotScanned) {
    ReadBuffer b("h");
    b.append("* 1 FETCH (UID 7 BODY[] {5}\r\na\r\n{})\r\n* 2 EXISTS\r\n");
    auto line = take(b);
    ASSERT_TRUE(line && line->get());
    const auto& r = *line->get();
    ASSERT_EQ(r.kind, ImapResponse::Kind::Fetch);
    ASSERT_EQ(r.attrs.size(), 2u);
    EXPECT_EQ(*r.attrs[1].data, "a\r\n{}");
    EXPECT_EQ(b.data(), "* 2 EXISTS\r\n") << "the second response waits for the next call";
    auto second = take(b);
    ASSERT_TRUE(second && second->get());
    EXPECT_EQ(second->get()->kind, ImapResponse::Kind::Exists);
}

TEST(Reader, IncompleteLiteralSetsNeededPastItsEnd) {
    ReadBuffer b("h");
    std::string first = "* 1 FETCH (BODY[] {100}\r\n";
    ASSERT_EQ(first.size(), 25u);
    b.append(first + std::string(10, 'x'));
    EXPECT_FALSE(take(b));
    EXPECT_EQ(b.needed, 126u) << "literal end + 1: a bare LF may end the response there";
    b.append(std::string(89, 'x'));
    EXPECT_FALSE(take(b)) << "still below the needed length";
    EXPECT_EQ(b.needed, 126u);
    b.append("x)");
    EXPECT_FALSE(take(b));
    EXPECT_EQ(b.needed, 127u);
    b.append("\r\n");
    auto line = take(b);
    ASSERT_TRUE(line && line->get());
    EXPECT_EQ(line->get()->attrs.at(0).data->size(), 100u);
}

TEST(Reader, LiteralEndingAtBufferEndNeedsOneMoreByte) {
    ReadBuffer b("h");
    b.append("* 1 FETCH (BODY[] {3}\r\nabc");
    EXPECT_FALSE(take(b));
    EXPECT_EQ(b.needed, b.size() + 1);
    b.append("\n");  // a bare LF right after the literal completes the response
    auto line = take(b);
    ASSERT_TRUE(line);
}

TEST(Reader, WhichLinesAnnounceALiteral) {
    struct Case {
        std::string line;
        bool announces;
    } cases[] = {
        {"* X {3}", true},       {"* X {3+}", true},     {"* X {0003}", true},  {"* X {}", false},
        {"* X { 3}", false},     {"* X {+}", false},     {"* X {3++}", false},  {"* X {18446744073709551616}", false},
        {"* X 3}", false},       {"* X {3} ", false},
    };
    for (const auto& c : cases) {
        ReadBuffer b("h");
        b.append(c.line + "\r\nabc\r\n");
        auto line = take(b);
        ASSERT_TRUE(line) << c.line;
        EXPECT_EQ(line->raw.size(), c.announces ? c.line.size() + 7 : c.line.size() + 2) << c.line;
    }
}

TEST(Reader, RefusedResponsesFallBack) {
    ostrel_test::ScopedFilter filter("info,pevo_core::imap::conn=debug");
    ostrel_test::LogCapture logs;

    ReadBuffer b("imap.example");
    b.append("* ESEARCH (TAG \"P3\") UID ALL 1:3\r\n");
    b.append("P4 ok [weird done\r\n");
    b.append("P5 MAYBE later\r\n");
    b.append("\r\n");
    b.append("+[bad\r\n");

    auto esearch = take(b);
    ASSERT_TRUE(esearch && esearch->is_raw());
    EXPECT_EQ(esearch->raw, "* ESEARCH (TAG \"P3\") UID ALL 1:3\r\n");

    auto ok = take(b);
    ASSERT_TRUE(ok && ok->get());
    EXPECT_EQ(ok->get()->kind, ImapResponse::Kind::Tagged);
    EXPECT_EQ(ok->get()->tag, "P4");
    EXPECT_EQ(ok->get()->status, Status::Ok);
    EXPECT_FALSE(ok->get()->text.code);
    EXPECT_EQ(*ok->get()->text.text, "[weird done");

    auto other = take(b);
    ASSERT_TRUE(other && other->is_raw());
    auto empty = take(b);
    ASSERT_TRUE(empty && empty->is_raw());
    EXPECT_EQ(empty->raw, "\r\n");

    auto cont = take(b);
    ASSERT_TRUE(cont && cont->get());
    EXPECT_EQ(cont->get()->kind, ImapResponse::Kind::Continuation);
    EXPECT_FALSE(cont->get()->text.text);

    auto msgs = logs.messages("pevo_core::imap::conn");
    ASSERT_GE(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "unparsed response: * ESEARCH (TAG \"P3\") UID ALL 1:3\r\n host=imap.example");
}

TEST(Reader, LogOfALongRefusedResponseHoldsItsFirst200Bytes) {
    ostrel_test::ScopedFilter filter("info,pevo_core::imap::conn=debug");
    ostrel_test::LogCapture logs;
    ReadBuffer b("h");
    std::string line = "* XYZZY " + std::string(290, 'a') + "\r\n";
    ASSERT_EQ(line.size(), 300u);
    b.append(line);
    auto r = take(b);
    ASSERT_TRUE(r && r->is_raw());
    auto msgs = logs.messages("pevo_core::imap::conn");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], "unparsed response: " + line.substr(0, 200) + " host=h");
}

TEST(Reader, OversizeLineLiteralOrResponseFailsWithNetwork) {
    ReaderLimits small{.max_line = 64, .max_literal = 1000, .max_response = 2000};
    {
        ReadBuffer b("big.example", small);
        b.append("* OK " + std::string(70, 'a'));  // no line feed yet
        auto r = read_response(b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Network);
        EXPECT_EQ(r.error().text(), "a response line from big.example is longer than 64 bytes");
    }
    {
        ReadBuffer b("big.example", small);
        b.append("* 1 FETCH (BODY[] {1001}\r\n");
        auto r = read_response(b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Network);
        EXPECT_EQ(r.error().text(), "a literal of 1001 bytes from big.example is larger than the limit of 1000 bytes");
    }
    {
        ReadBuffer b("big.example", small);
        b.append("* 1 FETCH (BODY[1] {18446744073709551615}\r\n");
        EXPECT_FALSE(read_response(b)) << "the largest 64-bit size neither wraps nor waits";
    }
    {
        ReadBuffer b("big.example", small);
        b.append("* 1 FETCH (BODY[1] {900}\r\n" + std::string(900, 'x') + " BODY[2] {900}\r\n" +
                 std::string(900, 'x') + " BODY[3] {900}\r\n");
        auto r = read_response(b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "a response from big.example is longer than 2000 bytes");
    }
    {
        ReadBuffer b("big.example", small);
        b.append("* 1 FETCH (BODY[] {1000}\r\n" + std::string(1000, 'x') + ")\r\n");
        auto r = read_response(b);
        ASSERT_TRUE(r && *r) << "exactly at the limits is fine";
    }
}

TEST(Reader, BufferGrowsOnlyWhenLittleIsFree) {
    ReadBuffer b("h");
    EXPECT_EQ(b.capacity(), 16384u);
    b.prepare_read();
    EXPECT_EQ(b.capacity(), 16384u + 65536u) << "16 KiB free is below 32 KiB";
    b.prepare_read();
    EXPECT_EQ(b.capacity(), 16384u + 65536u) << "enough is free";
    b.append(std::string(b.free_size() - 100, 'x'));
    b.needed = b.size() + (size_t{100} << 20);
    b.prepare_read();
    EXPECT_EQ(b.free_size(), 100u + (size_t{64} << 20)) << "at most 64 MiB a step";
    b.consume(10);
    EXPECT_EQ(b.capacity(), 16384u + 65536u + (size_t{64} << 20)) << "taking a response keeps the capacity";
}

TEST(Reader, LargeLiteralsAreReadApartAndTakenOverNotCopied) {
    ReaderLimits limits;
    limits.detach_literal = 8;
    std::string big(40, 'm');
    std::string wire = "* 1 FETCH (UID 7 BODY[] {40}\r\n" + big + " BODY[1] {3}\r\nabc BODY[2] {9}\r\n123456789)\r\n* 2 EXISTS\r\n";
    // Whole, and split at every offset as reads from the socket would split it.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        ReadBuffer b("h", limits);
        b.append(wire.substr(0, cut));
        std::optional<ImapLine> line;
        if (auto r = read_response(b); r && *r) line = std::move(*r);
        std::string rest = wire.substr(cut);
        if (!line) {
            // The rest arrives the way the connection reads: into free_begin().
            while (!rest.empty() && !line) {
                b.prepare_read();
                size_t n = std::min(rest.size(), b.free_size());
                std::memcpy(b.free_begin(), rest.data(), n);
                b.commit(n);
                rest.erase(0, n);
                if (auto r = read_response(b); r && *r) line = std::move(*r);
            }
        }
        b.append(rest);
        ASSERT_TRUE(line && line->get()) << cut;
        const auto& attrs = line->get()->attrs;
        ASSERT_EQ(attrs.size(), 4u) << cut;
        EXPECT_EQ(*attrs[1].data, big) << cut;
        EXPECT_EQ(*attrs[2].data, "abc") << cut;
        EXPECT_EQ(*attrs[3].data, "123456789") << cut;
        EXPECT_LT(b.capacity(), size_t{1} << 20);
        auto next = take(b);
        ASSERT_TRUE(next && next->get()) << cut;
        EXPECT_EQ(next->get()->kind, ImapResponse::Kind::Exists);
    }

    // A refused response keeps its detached literal in its raw bytes.
    ReadBuffer b("h", limits);
    b.append("* 1 BOGUS {10}\r\n0123456789\r\n");
    auto raw = take(b);
    ASSERT_TRUE(raw && raw->is_raw());
    EXPECT_EQ(raw->raw, "* 1 BOGUS {10}\r\n0123456789\r\n");
}

TEST(Reader, BufferGivesMemoryBackAfterALargeResponse) {
    ReadBuffer b("h");
    std::string line = "* SEARCH" + std::string(3 << 20, ' ') + "1\r\n";
    b.append(line);
    b.append("* 2 EXISTS\r\n");
    EXPECT_GT(b.capacity(), size_t{3} << 20);
    ASSERT_TRUE(take(b));
    EXPECT_EQ(b.capacity(), ReadBuffer::kInitialCapacity) << "only 12 bytes are left";
    EXPECT_EQ(b.data(), "* 2 EXISTS\r\n");
}

// The bytes left after a response are not moved down at once: responses that
// follow, a literal read apart among them, come out whole wherever a read
// ends, and the room of consumed bytes is used again before the buffer grows.
TEST(Reader, ResponsesAfterTakenOnesInOneReadComeOutWhole) {
    ReaderLimits limits;
    limits.detach_literal = 64;
    std::string big(300, 'q');
    std::string wire;
    for (int i = 1; i <= 30; ++i) wire += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + " FLAGS (\\Seen))\r\n";
    wire += "* 31 FETCH (UID 31 BODY[] {300}\r\n" + big + ")\r\n* 32 FETCH (UID 32 BODY[1] {3}\r\nabc)\r\nA1 OK done\r\n";
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{100}, size_t{333}, wire.size()}) {
        ReadBuffer b("h", limits);
        std::vector<ImapLine> lines;
        for (size_t at = 0; at < wire.size();) {
            b.prepare_read();
            size_t n = std::min({chunk, wire.size() - at, b.free_size()});
            std::memcpy(b.free_begin(), wire.data() + at, n);
            b.commit(n);
            at += n;
            while (auto line = take(b)) lines.push_back(std::move(*line));
        }
        ASSERT_EQ(lines.size(), 33u) << chunk;
        for (size_t i = 0; i < 30; ++i) {
            ASSERT_TRUE(lines[i].get()) << chunk << " " << i;
            EXPECT_EQ(lines[i].get()->number, i + 1) << chunk;
        }
        ASSERT_TRUE(lines[30].get() && lines[31].get() && lines[32].get()) << chunk;
        EXPECT_EQ(*lines[30].get()->attrs[1].data, big) << chunk;
        EXPECT_EQ(*lines[31].get()->attrs[1].data, "abc") << chunk;
        EXPECT_EQ(lines[32].get()->kind, ImapResponse::Kind::Tagged) << chunk;
        EXPECT_TRUE(b.empty()) << chunk;
    }

    // A buffer whose front was taken makes room there before it grows.
    ReadBuffer b("h");
    b.prepare_read();
    size_t capacity = b.capacity();
    std::string first = "* SEARCH" + std::string(40000, ' ') + "1\r\n";
    std::string rest(capacity - first.size() - 10, 'x');
    b.append(first + rest);
    ASSERT_TRUE(take(b));
    b.prepare_read();
    EXPECT_EQ(b.capacity(), capacity) << "the bytes taken are room enough to read on";
    EXPECT_EQ(b.free_size(), first.size() + 10);
    EXPECT_EQ(b.data(), rest);
}
