/*
 * Keeps a time-limited record of chosen files, so that a text handed out earlier can be turned
 * back into the path behind it. local_path_of and path_text turn a dialog entry into a path and a
 * path into its text; remember_picked stores the two together, check_picked looks them up and
 * forget_picked ends their use. These last three hold the registry's mutex for their whole run and
 * drop expired entries first.
 */
#include "app/files/picked.h"

#include "core/imap/bodystructure.h"
#include "core/unicode.h"

namespace ovelta_lib::files {

namespace {

// An entry exactly kPickedFor old still counts; a reading from before the
// choice (a clock that is never expected to go back) counts as no time.
void forget_expired(state::PickedRegistry& registry, PickedTime now) {
    std::erase_if(registry.picked, [now](const auto& entry) {
        auto age = now - entry.second.picked_at;
        return age > std::chrono::steady_clock::duration(state::kPickedFor);
    });
}

}  // namespace

std::optional<std::filesystem::path> local_path_of(const std::filesystem::path& entry) {
    const std::string& text = entry.native();
    auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos) return entry;
    std::string scheme = text.substr(0, scheme_end);
    for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (scheme != "file") return std::nullopt;
    std::string_view rest = std::string_view(text).substr(scheme_end + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string host(rest.substr(0, slash));
    for (auto& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string_view path = rest.substr(slash);
    // A query or fragment is not part of the file's name.
    path = path.substr(0, path.find_first_of("?#"));
    // Decoding comes after the cut, so an encoded "%3F" or "%23" stays in the name as "?" or "#".
    return std::filesystem::path(pevo_core::imap::percent_decode(path));
}

std::string path_text(const std::filesystem::path& path) { return pevo_core::unicode::to_valid_utf8(path.native()); }

void remember_picked(state::PickedRegistry& registry, const std::vector<PickedPath>& paths, PickedTime now) {
    std::lock_guard lock(registry.mutex);
    forget_expired(registry, now);
    for (const auto& [text, path] : paths) registry.picked[text] = state::PickedFile{path, now};
}

std::optional<std::vector<PickedPath>> check_picked(state::PickedRegistry& registry,
                                                    const std::vector<std::string>& texts, PickedTime now) {
    std::lock_guard lock(registry.mutex);
    forget_expired(registry, now);
    std::vector<PickedPath> out;
    for (const auto& text : texts) {
        auto it = registry.picked.find(text);
        if (it == registry.picked.end()) return std::nullopt;
        // The recorded path is returned, not one rebuilt from the text, which may have lost bytes
        // to U+FFFD.
        out.emplace_back(text, it->second.path);
    }
    return out;
}

void forget_picked(state::PickedRegistry& registry, const std::vector<std::string>& texts, PickedTime now) {
    std::lock_guard lock(registry.mutex);
    forget_expired(registry, now);
    for (const auto& text : texts) registry.picked.erase(text);
}

}  // namespace ovelta_lib::files
