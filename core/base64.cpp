/*
 * Writes padded base64, either on one line or as CRLF-ended body lines. Both forms compute the
 * exact output size first and let write_groups fill the buffer through a raw pointer, so the size
 * formulas and the writer must stay in step.
 */
#include "core/base64.h"

#include <algorithm>
#include <cstdint>

namespace pevo_core::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 57 bytes make the 76 characters of a full body line.
constexpr size_t kLineBytes = 57;

// Writes the groups of `bytes` at `at`, which has room for all of them.
char* write_groups(char* at, std::string_view bytes) {
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The uint8_t casts stop a negative char from spreading its sign over the other bytes.
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        *at++ = kAlphabet[(v >> 18) & 63];
        *at++ = kAlphabet[(v >> 12) & 63];
        *at++ = kAlphabet[(v >> 6) & 63];
        *at++ = kAlphabet[v & 63];
    }
    // One or two bytes are left. "M" (0x4D) gives the indexes 19 and 16, so "TQ==".
    if (i < bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        *at++ = kAlphabet[(v >> 18) & 63];
        *at++ = kAlphabet[(v >> 12) & 63];
        *at++ = i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        *at++ = '=';
    }
    return at;
}

}  // namespace

void append(std::string& out, std::string_view bytes) {
    // `bytes` must not view `out`, as the resize may move its storage.
    size_t start = out.size();
    out.resize(start + encoded_size(bytes.size()));
    write_groups(out.data() + start, bytes);
}

std::string encode(std::string_view bytes) {
    std::string out;
    append(out, bytes);
    return out;
}

std::string encode_lines(std::string_view bytes) {
    // Rounds up: 58 bytes make 2 lines and 80 + 4 = 84 characters. As 57 is a multiple of 3, only
    // the last line can carry padding.
    size_t lines = (bytes.size() + kLineBytes - 1) / kLineBytes;
    std::string out(encoded_size(bytes.size()) + 2 * lines, '\0');
    char* at = out.data();
    for (size_t pos = 0; pos < bytes.size(); pos += kLineBytes) {
        at = write_groups(at, bytes.substr(pos, std::min(kLineBytes, bytes.size() - pos)));
        *at++ = '\r';
        *at++ = '\n';
    }
    return out;
}

}  // namespace pevo_core::base64
