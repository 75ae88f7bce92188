// Decoding received mail: header blocks (messages/s), quoted-printable and
// base64 bodies (MB/s), on generated data shaped like real mail.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/charset.h"
#include "core/decode.h"

namespace {

using namespace pevo_core;

// A header block as a mailing-list message arrives: trace fields, a folded
// DKIM signature, encoded words in several charsets, a References chain.
std::string header_block(int n) {
    // The number goes into ten places of the block (four trace ids, subject, ids, link, boundary),
    // so blocks 10 to 63 are ten bytes longer than blocks 0 to 9.
    std::string h;
    for (int hop = 0; hop < 4; ++hop)
        h += "Received: from mx" + std::to_string(hop) + ".example.net (mx" + std::to_string(hop) +
             ".example.net [192.0.2." + std::to_string(10 + hop) +
             "])\r\n\tby mail.example.org (Postfix) with ESMTPS id 4T" + std::to_string(n) +
             "Qx\r\n\tfor <user@example.org>; Tue, 12 Mar 2024 10:1" + std::to_string(hop) + ":00 +0100 (CET)\r\n";
    h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=sel1;\r\n"
         "\th=from:to:subject:date:message-id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
         "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSBidXQgaXQgaGFzIHRoZSBsZW5ndGggb2Ygb25lIGFu\r\n"
         "\t ZCBpdCBpcyBmb2xkZWQgbGlrZSBvbmUgdG9vLCBzbyB0aGUgcGFyc2VyIHNlZXMgdGhlIHNhbWUgd29yaw==\r\n";
    h += "From: =?UTF-8?B?2LPYp9ix2Kkg2KPYrdmF2K8=?= <sara@example.net>\r\n";
    h += "To: \"Team\" <team@example.org>, =?iso-8859-1?Q?Ren=E9_M=FCller?= <rene@example.org>\r\n";
    h += "Cc: list@lists.example.org\r\n";
    // Two encoded words split by a fold: a decoder drops the white space between them, so the
    // space before the dash comes from the first word's trailing underscore.
    h += "Subject: =?UTF-8?Q?Re:_Pr=C3=A9sentation_du_projet_?=\r\n =?UTF-8?Q?=E2=80=94_version_" + std::to_string(n) +
         "?=\r\n";
    h += "Date: Tue, 12 Mar 2024 10:15:00 +0100\r\n";
    h += "Message-ID: <" + std::to_string(n) + ".abcdef@mail.example.net>\r\n";
    h += "In-Reply-To: <prev." + std::to_string(n) + "@example.org>\r\n";
    h += "References: <a1.root@example.org> <b2.reply@example.net>\r\n <c3.reply@example.org> <prev." +
         std::to_string(n) + "@example.org>\r\n";
    h += "List-Unsubscribe: <mailto:leave@lists.example.org>, <https://lists.example.org/u?id=" + std::to_string(n) +
         ">\r\n";
    // The last CR LF pair is the empty line that ends the header block.
    h += "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1_" + std::to_string(n) +
         "\"\r\nX-Mailer: Example Mailer 5.1\r\n\r\n";
    return h;
}

// Blocks are built before the timed loop and taken in turn, one per iteration, so that iterations
// count as messages.
void BM_HeaderBlockDecode(benchmark::State& state) {
    std::vector<std::string> blocks;
    for (int i = 0; i < 64; ++i) blocks.push_back(header_block(i));
    size_t bytes = 0, k = 0;
    for (auto _ : state) {
        const std::string& b = blocks[k++ % blocks.size()];
        // Every value goes through the encoded-word decoder, including those with nothing to
        // decode; References is also parsed as a list of ids from its raw value.
        for (auto& [name, value] : decode::parse_header_lines(b)) {
            std::string text = decode::decode_encoded_words(value);
            benchmark::DoNotOptimize(text);
            if (name == "References") benchmark::DoNotOptimize(decode::parse_message_id_list(value));
        }
        bytes += b.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));  // messages/s
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HeaderBlockDecode);

// French-like prose in UTF-8: mostly ASCII with accented letters.
std::string prose(size_t size) {
    static const char* words[] = {"le", "projet", "réunion", "déjà", "prévue", "équipe", "à", "très", "bientôt",
                                  "merci", "pour", "votre", "réponse", "événement", "où", "ça", "marche"};
    // A fixed seed gives the same text on every run, which keeps results comparable.
    std::mt19937 rng(42);
    std::string s;
    // Only whole words are added, so the text can pass size by a few bytes but never ends inside a
    // UTF-8 character.
    while (s.size() < size) {
        // The 17 must stay equal to the number of words above.
        s += words[rng() % 17];
        s += (rng() % 12 == 0) ? ".\r\n" : " ";
    }
    return s;
}

// Works byte by byte: "é" (C3 A9) becomes "=C3=A9" and "=" becomes "=3D". Spaces stay as they are,
// which suits prose, where a full stop precedes each CR LF.
std::string encode_qp(const std::string& in) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // Only a full CR LF pair is a line end and restarts the count; a lone CR or LF is copied
        // like other ASCII.
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
            out += "\r\n";
            ++i;
            line = 0;
            continue;
        }
        std::string chunk;
        if (c >= 0x80 || c == '=') {
            chunk = "=";
            chunk += hex[c >> 4];
            chunk += hex[c & 15];
        } else {
            chunk = static_cast<char>(c);
        }
        // Keeps one column for the soft break's "=", so lines stay within 76. An escape is never
        // split: at column 73 its three characters would make 76, so it moves to the next line.
        if (line + chunk.size() > 75) {
            out += "=\r\n";
            line = 0;
        }
        out += chunk;
        line += chunk.size();
    }
    return out;
}

// Packs three bytes into 24 bits and writes four 6-bit digits. Missing bytes count as zero and
// their digits become "=": the single byte "M" gives "TQ==".
std::string encode_base64(const std::string& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Without the unsigned cast a byte from 0x80 up could be sign-extended and spoil the other
        // digits.
        uint32_t n = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
        out += a[(n >> 18) & 63];
        out += a[(n >> 12) & 63];
        out += i + 1 < in.size() ? a[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? a[n & 63] : '=';
        // The count grows by four, so it hits 76 exactly, after 19 groups or 57 input bytes.
        if ((line += 4) == 76) {
            out += "\r\n";
            line = 0;
        }
    }
    return out;
}

// Encoding happens once, outside the timing; the rate counts encoded bytes read, not decoded bytes
// produced.
void BM_QuotedPrintableDecode(benchmark::State& state) {
    std::string encoded = encode_qp(prose(1 << 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(decode::decode_quoted_printable(encoded, TransferEncoding::QuotedPrintable));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_QuotedPrintableDecode);

void BM_Base64Decode(benchmark::State& state) {
    std::mt19937 rng(7);
    std::string binary(1 << 20, '\0');
    for (char& c : binary) c = static_cast<char>(rng());
    // 1,048,576 bytes leave one over after groups of three, so the text also ends in "==" padding.
    std::string encoded = encode_base64(binary);
    for (auto _ : state) benchmark::DoNotOptimize(decode::decode_base64_lenient(encoded));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64Decode);

// Bodies in a declared charset, 1 MB of input each.
void BM_CharsetDecode(benchmark::State& state, const char* label, std::string sample) {
    // Whole copies of the sample keep multi-byte characters intact at the end. The sample must not
    // be empty, or the loop would not finish.
    std::string body;
    while (body.size() < (1 << 20)) body += sample;
    for (auto _ : state) benchmark::DoNotOptimize(decode::decode_charset(body, std::string_view(label)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK_CAPTURE(BM_CharsetDecode, utf8, "utf-8", prose(4096));
BENCHMARK_CAPTURE(BM_CharsetDecode, windows1256, "windows-1256",
                  std::string("\xE3\xD1\xCD\xC8\xC7\xF0 \xC8\xC7\xE1\xCC\xE3\xED\xDA\xA1\r\n"));
// The space before "abc" also ends the last hex escape, which would otherwise take in those
// letters as digits.
BENCHMARK_CAPTURE(BM_CharsetDecode, gb18030, "gb18030",
                  std::string("\xB8\xF7\xCE\xBB\xCD\xAC\xCA\xC2\xA3\xBA\xB1\xBE\xD6\xDC\xBD\xF8\xB6\xC8 abc\r\n"));

}  // namespace
