#include "core/utf7.h"

#include "core/unicode.h"

#include <optional>

namespace pevo_core::utf7 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int alphabet_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// The UTF-8 text of one base64 run, or nothing when it is not valid.
std::optional<std::string> decode_run(std::string_view run) {
    std::string bytes;
    uint32_t bits = 0;
    int nbits = 0;
    for (char c : run) {
        int v = alphabet_value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            bytes += static_cast<char>((bits >> nbits) & 0xFF);
        }
    }
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        char16_t u = static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            char16_t lo = static_cast<char16_t>((static_cast<unsigned char>(bytes[i + 2]) << 8) |
                                                static_cast<unsigned char>(bytes[i + 3]));
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            unicode::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            unicode::append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

void flush_utf16_run(std::string& out, std::vector<char16_t>& run) {
    if (run.empty()) return;
    out += '&';
    uint32_t bits = 0;
    int nbits = 0;
    for (char16_t u : run) {
        for (int shift : {8, 0}) {
            bits = (bits << 8) | ((u >> shift) & 0xFF);
            nbits += 8;
            while (nbits >= 6) {
                nbits -= 6;
                out += kAlphabet[(bits >> nbits) & 0x3F];
            }
        }
    }
    if (nbits > 0) out += kAlphabet[(bits << (6 - nbits)) & 0x3F];
    out += '-';
    run.clear();
}

std::string encode_modified_utf7(std::string_view name) {
    std::string out;
    std::vector<char16_t> run;
    size_t pos = 0;
    while (pos < name.size()) {
        char32_t c = unicode::next_scalar(name, pos);
        if (c >= 0x20 && c <= 0x7E) {
            flush_utf16_run(out, run);
            if (c == '&') {
                out += "&-";
            } else {
                out += static_cast<char>(c);
            }
        } else if (c > 0xFFFF) {
            char32_t v = c - 0x10000;
            run.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            run.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            run.push_back(static_cast<char16_t>(c));
        }
    }
    flush_utf16_run(out, run);
    return out;
}

imap::ImapCommand& encode_mailbox_name(imap::ImapCommand& cmd, std::string_view name) {
    std::string encoded = encode_modified_utf7(name);
    if (encoded.size() > imap::kMaxFolderNameBytes && !cmd.refusal)
        cmd.refusal = "the folder name is longer than " + std::to_string(imap::kMaxFolderNameBytes) + " bytes";
    imap::push_string_arg(cmd, encoded);
    return cmd;
}

std::string decode_mailbox_name(std::string_view name) {
    if (name.find('&') == std::string_view::npos) return std::string(name);
    for (unsigned char c : name)
        if (c >= 0x80) return std::string(name);
    std::string out;
    size_t pos = 0;
    while (pos < name.size()) {
        auto amp = name.find('&', pos);
        if (amp == std::string_view::npos) {
            out += name.substr(pos);
            break;
        }
        out += name.substr(pos, amp - pos);
        auto dash = name.find('-', amp + 1);
        if (dash == std::string_view::npos) {
            out += name.substr(amp);
            break;
        }
        if (dash == amp + 1) {
            out += '&';
        } else if (auto decoded = decode_run(name.substr(amp + 1, dash - amp - 1))) {
            out += *decoded;
        } else {
            out += name.substr(amp, dash - amp + 1);
        }
        pos = dash + 1;
    }
    return out;
}

}  // namespace pevo_core::utf7
