// The files the user chose in an open dialog, mail files and pictures each in
// a registry of their own. A path counts as chosen for state::kPickedFor of
// monotonic time after the choice; every use of a registry first forgets the
// entries older than that.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/state.h"

namespace ovelta_lib::files {

using PickedTime = std::chrono::steady_clock::time_point;

// A dialog entry as a local path: a plain path as it is; a URL only with the
// "file" scheme, an empty or "localhost" host and a path starting with "/",
// percent-decoded. Anything else gives none.
std::optional<std::filesystem::path> local_path_of(const std::filesystem::path& entry);

// The text the interface sees for a path: its bytes with every ill-formed
// UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// One chosen file: the text handed out and the path it was made from.
using PickedPath = std::pair<std::string, std::filesystem::path>;

// Forgets expired entries, then records each path with `now` (renewing it).
void remember_picked(state::PickedRegistry& registry, const std::vector<PickedPath>& paths, PickedTime now);

// The check before an import: forgets expired entries; the recorded paths of
// the texts, in their order, or none when one of them is not picked. Times
// are not renewed.
std::optional<std::vector<PickedPath>> check_picked(state::PickedRegistry& registry,
                                                    const std::vector<std::string>& texts, PickedTime now);

// After a finished import: the texts must be picked again.
void forget_picked(state::PickedRegistry& registry, const std::vector<std::string>& texts, PickedTime now);

}  // namespace ovelta_lib::files
