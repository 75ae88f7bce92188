// The interface's files, embedded in the executable at build time, and the
// content security policy under which its pages run.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovelta_lib::assets {

// One file of the interface's build output, stored Brotli-compressed.
struct Asset {
    std::string_view path;        // "/index.html", "/assets/index-….js"
    std::string_view media_type;  // what it is served as
    std::string_view stored;      // the compressed bytes
    size_t size;                  // the file's own size
};

// The table the build made; paths are matched exactly and case-sensitively.
std::span<const Asset> table();
const Asset* find(std::string_view path);

// The file's own bytes; nothing when the stored bytes do not decompress to
// the recorded size (a broken build).
std::optional<std::string> decompress(const Asset& asset);

// The policy hashes added to script-src of every page: one per module script
// of the entry document, "'sha256-" + base64 of its SHA-256 + "'".
std::span<const std::string_view> global_script_hashes();

// Our own scheme, and the origin of every interface page.
inline constexpr std::string_view kScheme = "ostrel";
inline constexpr std::string_view kOrigin = "ostrel://localhost";

// The policy of every page, before the script hashes are added. The command
// channel is a message handler of the page's own origin, so the channel's
// origin in default-src and connect-src is that origin.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' ipc: ostrel://localhost; script-src 'self'; img-src 'self' data: blob: https: http:; "
    "style-src 'self' 'unsafe-inline' https:; font-src 'self' data: https:; "
    "connect-src 'self' ipc: ostrel://localhost; frame-src 'self' about: blob: data:; object-src 'none'; "
    "base-uri 'none'";

// The policy sent with an HTML page: script-src followed by the global hashes
// and then the page's own (no page has any of its own).
std::string page_policy(std::string_view path);

// Whether the file is an HTML document, which is sent with the policy.
bool is_html(const Asset& asset);

}  // namespace ovelta_lib::assets
