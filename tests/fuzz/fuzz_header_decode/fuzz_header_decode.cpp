// A raw header block through every header decoder. The decoders never fail,
// so the checks are on the shape of what they give back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/decode.h"
#include "core/unicode.h"

using namespace pevo_core;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view block(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, value] : decode::parse_header_lines(block)) {
        check(unicode::is_valid_utf8(name) && unicode::is_valid_utf8(value));
        check(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos);

        std::string text = decode::decode_encoded_words(value);
        check(unicode::is_valid_utf8(text));

        // An id comes out trimmed and non-empty. (Taking it bare once more may
        // change it: "< <x" loses its first bracket, then its space, and keeps "<x".)
        for (const auto& id : decode::parse_message_id_list(value)) {
            check(!id.empty());
            check(unicode::trim_white_space(id) == id);
        }
        (void)decode::parse_date_text(value);

        std::string file = decode::safe_file_name(text);
        check(unicode::char_count(file) <= decode::kMaxFileNameChars);
        check(file.find('/') == std::string::npos && file.find('\\') == std::string::npos);
        check(file.empty() || file[0] != '.');

        std::string preview = decode::strip_invisible_chars(text);
        check(unicode::char_count(preview) <= decode::kPreviewChars);

        std::string decoded;
        decode::decode_html_entities(decoded, text);
        (void)decode::is_automated_sender(text);
    }
    return 0;
}
