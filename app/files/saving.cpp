#include "app/files/saving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "app/files/dialog_texts.h"
#include "app/state/blocking.h"
#include "app/store/file_names.h"
#include "core/ascii.h"
#include "core/decode.h"
#include "core/unicode.h"
#include "app/store/store.h"
#include "core/log.h"
#include "platform/quarantine.h"

namespace ovelta_lib::saving {

namespace {

// Only the head of a message is read for its subject.
constexpr size_t kSubjectSearchBytes = 65536;
constexpr size_t kMessageNameChars = 80;

CommandError io_error(int e) { return command_error_from_io(std::error_code(e, std::system_category())); }

CommandError not_regular(const std::filesystem::path& path) {
    return command_error_from_texts(
        "io", pevo_core::unicode::to_valid_utf8(path.filename().native()) + " is not a regular file");
}

// Opened without blocking, so that a FIFO or a device at the path cannot
// hold the command (a FIFO without a reader would wait for one); anything
// but a regular file is refused before a byte is written. The mark goes on
// the file through the descriptor that wrote it: a symbolic link at the
// path leads to the file, and no other file can take its place in between.
CommandResult<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        int e = errno;
        struct stat st {};
        if (e == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return pevo_core::fail(not_regular(path));
        return pevo_core::fail(io_error(e));
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return pevo_core::fail(io_error(errno));
    if (!S_ISREG(st.st_mode)) return pevo_core::fail(not_regular(path));
    if (::ftruncate(fd, 0) != 0) return pevo_core::fail(io_error(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return pevo_core::fail(io_error(errno));
        if (n == 0) return pevo_core::fail(io_error(EIO));
        done += static_cast<size_t>(n);
    }
    mark_quarantined(fd, path);
    if (::close(std::exchange(closer.fd, -1)) != 0 && errno != EINTR) return pevo_core::fail(io_error(errno));
    return pevo_core::ok();
}

}  // namespace

std::string quarantine_value(std::chrono::system_clock::time_point now, std::string_view event_id) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (secs < 0) secs = 0;
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(secs));
    std::string value = "0083;";
    value += hex;
    value += ";Ostrel Mail;";
    value += event_id;
    return value;
}

void mark_quarantined(const std::filesystem::path& path) {
    auto value = quarantine_value(std::chrono::system_clock::now(), store::new_uuid_v4());
    if (auto e = ostrel_platform::quarantine::set_attribute(path, value))
        pevo_core::log::get("ovelta_lib::commands")
            ->warn("could not set the quarantine flag on {}: {}", path.string(), e.message());
}

void mark_quarantined(int fd, const std::filesystem::path& shown) {
    auto value = quarantine_value(std::chrono::system_clock::now(), store::new_uuid_v4());
    if (auto e = ostrel_platform::quarantine::set_attribute(fd, value))
        pevo_core::log::get("ovelta_lib::commands")
            ->warn("could not set the quarantine flag on {}: {}", shown.string(), e.message());
}

boost::asio::awaitable<CommandResult<void>> write_file_in_background(App& app, std::filesystem::path path,
                                                                     std::string bytes) {
    // References only: the closure may be copied and destroyed on either side.
    const auto& p = path;
    const auto& b = bytes;
    co_return co_await run_blocking(app.runtime->blocking(), [&p, &b] { return write_whole_file(p, b); });
}

boost::asio::awaitable<CommandResult<Saved>> save_bytes_to_chosen_file(App& app, std::string suggested_name,
                                                                       std::string bytes) {
    Shell& shell = *app.shell;
    const std::string& name = suggested_name;
    std::string title(dialog_texts::of(shell.interface_language()).save_title);
    auto ask = [&shell, &name, &title]() -> CommandResult<std::optional<std::filesystem::path>> {
        SaveDialog dialog;
        dialog.title = title;
        dialog.file_name = name;
        auto chosen = shell.pick_save_path(std::move(dialog));
        if (!chosen) return pevo_core::fail(std::move(chosen).error());
        return std::move(*chosen);
    };
    auto chosen = co_await run_blocking(app.runtime->blocking(), ask);
    if (!chosen) {
        // A dialog task that died is still the dialog's failure: "app".
        CommandError e = std::move(chosen).error();
        e.code = "app";
        co_return pevo_core::fail(std::move(e));
    }
    if (!*chosen || (*chosen)->empty()) co_return Saved::Cancelled;
    std::filesystem::path path = std::move(**chosen);
    auto written = co_await write_file_in_background(app, path, std::move(bytes));
    if (!written) co_return pevo_core::fail(std::move(written).error());
    co_return Saved::Written;
}

nlohmann::ordered_json saved_answer(Saved saved) {
    if (saved == Saved::Written) return nullptr;
    return nlohmann::ordered_json{{"cancelled", true}};
}

CommandResult<void> check_text_file_name(std::string_view cleaned_name) {
    auto dot = cleaned_name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : cleaned_name.substr(dot + 1);
    std::string lower(ext);
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (dot == std::string_view::npos || (lower != "vcf" && lower != "csv" && lower != "txt"))
        return pevo_core::fail(
            command_error_from_texts("badRequest", "Only .vcf, .csv and .txt files can be saved this way"));
    return pevo_core::ok();
}

std::string suggested_message_name(std::string_view raw) {
    std::string_view head = raw.substr(0, std::min(raw.size(), kSubjectSearchBytes));
    std::string subject;
    for (auto& [name, value] : pevo_core::decode::parse_header_lines(head)) {
        if (pevo_core::ascii::iequals(name, "subject")) {
            subject = pevo_core::decode::decode_encoded_words(value);
            break;
        }
    }
    return subject_file_name(subject, ".eml");
}

std::string subject_file_name(std::string_view subject, std::string_view extension) {
    // Bidirectional controls would let a name show another extension than it has.
    std::string kept;
    for (size_t pos = 0; pos < subject.size();) {
        char32_t c = pevo_core::unicode::next_scalar(subject, pos);
        bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
                    c == 0x061C;
        if (!bidi) pevo_core::unicode::append_utf8(kept, c);
    }
    std::string safe = pevo_core::decode::safe_file_name(kept);
    std::string_view cut = pevo_core::unicode::take_chars(safe, kMessageNameChars);
    while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.remove_suffix(1);
    bool only_underscores = cut.find_first_not_of('_') == std::string_view::npos;
    std::string name = (only_underscores ? std::string("message") : std::string(cut)) + std::string(extension);
    return clean_file_name(name);
}

}  // namespace ovelta_lib::saving
