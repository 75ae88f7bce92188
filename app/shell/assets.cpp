/*
 * Looks up embedded interface files by exact path, unpacks their Brotli bytes and builds the
 * content security policy sent with HTML pages.
 */
#include "app/shell/assets.h"

#include <brotli/decode.h>

namespace ovelta_lib::assets {

const Asset* find(std::string_view path) {
    for (auto& asset : table())
        if (asset.path == path) return &asset;
    return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes produced, so a result
    // shorter than the recorded size is caught below.
    size_t written = out.size();
    auto result = BrotliDecoderDecompress(asset.stored.size(), reinterpret_cast<const uint8_t*>(asset.stored.data()),
                                          &written, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) return std::nullopt;
    return out;
}

std::string page_policy(std::string_view) {
    std::string policy(kContentSecurityPolicy);
    constexpr std::string_view kDirective = "script-src 'self'";
    auto at = policy.find(kDirective);
    std::string sources;
    for (auto hash : global_script_hashes()) {
        sources += ' ';
        sources += hash;
    }
    // Each hash brings its own leading space, and the list lands before the directive's semicolon;
    // the policy constant must keep this exact directive text.
    policy.insert(at + kDirective.size(), sources);
    return policy;
}

bool is_html(const Asset& asset) { return asset.media_type.starts_with("text/html"); }

}  // namespace ovelta_lib::assets
