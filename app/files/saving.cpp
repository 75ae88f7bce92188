#include "app/files/saving.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "app/state/blocking.h"
#include "app/store/store.h"
#include "core/log.h"
#include "platform/quarantine.h"

namespace ovelta_lib::saving {

namespace {

CommandResult<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return pevo_core::fail(command_error_from_io(std::error_code(errno, std::system_category())));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return pevo_core::fail(command_error_from_io(std::error_code(e, std::system_category())));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return pevo_core::fail(command_error_from_io(std::error_code(errno, std::system_category())));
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

boost::asio::awaitable<CommandResult<void>> write_file_in_background(App& app, std::filesystem::path path,
                                                                     std::string bytes) {
    // References only: the closure may be copied and destroyed on either side.
    const auto& p = path;
    const auto& b = bytes;
    co_return co_await run_blocking(app.runtime->blocking(), [&p, &b] { return write_whole_file(p, b); });
}

CommandError command_error_from_shell(const ShellError& error) { return command_error_from_texts("app", error.text); }

boost::asio::awaitable<CommandResult<void>> save_bytes_to_chosen_file(App& app, std::string suggested_name,
                                                                      std::string bytes) {
    Shell& shell = *app.shell;
    const std::string& name = suggested_name;
    auto ask = [&shell, &name]() -> CommandResult<std::optional<std::filesystem::path>> {
        SaveDialog dialog;
        dialog.file_name = name;
        auto chosen = shell.pick_save_path(std::move(dialog));
        if (!chosen) return pevo_core::fail(command_error_from_shell(chosen.error()));
        return std::move(*chosen);
    };
    auto chosen = co_await run_blocking(app.runtime->blocking(), ask);
    if (!chosen) {
        // A dialog task that died is still the dialog's failure: "app".
        CommandError e = std::move(chosen).error();
        e.code = "app";
        co_return pevo_core::fail(std::move(e));
    }
    if (!*chosen || (*chosen)->empty()) co_return pevo_core::ok();
    std::filesystem::path path = std::move(**chosen);
    auto written = co_await write_file_in_background(app, path, std::move(bytes));
    if (!written) co_return pevo_core::fail(std::move(written).error());
    mark_quarantined(path);
    co_return pevo_core::ok();
}

}  // namespace ovelta_lib::saving
