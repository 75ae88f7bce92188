// A body part through the transfer and charset decoders, as the preview and
// message view read it. Input: one selector byte, a charset label up to the
// first LF, then the body bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/charset.h"
#include "core/decode.h"
#include "core/html_text.h"
#include "core/unicode.h"

using namespace pevo_core;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    unsigned selector = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    size_t nl = in.find('\n');
    std::string_view label = nl == std::string_view::npos ? std::string_view() : in.substr(0, nl);
    std::string_view body = nl == std::string_view::npos ? in : in.substr(nl + 1);

    auto encoding = static_cast<TransferEncoding>(selector % 3);
    std::string bytes = decode::decode_quoted_printable(body, encoding);
    check(bytes.size() <= body.size());

    std::optional<std::string_view> declared;
    if (!label.empty()) declared = label;
    std::string text = decode::decode_charset(bytes, declared);
    check(unicode::is_valid_utf8(text));
    check(unicode::char_count(decode::strip_invisible_chars(text)) <= decode::kPreviewChars);

    // Every decoder of the standard on the same bytes.
    auto e = static_cast<charset::Encoding>((selector / 3) % (static_cast<unsigned>(charset::Encoding::XUserDefined) + 1));
    check(unicode::is_valid_utf8(charset::decode(e, bytes)));
    check(unicode::is_valid_utf8(decode::decode_utf8_or_1252(bytes)));

    if (selector & 0x80) check(unicode::is_valid_utf8(html_text::html_to_text(text)));
    return 0;
}
