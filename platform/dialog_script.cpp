#include "platform/dialog_script.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace ostrel_platform {

PlatformResult<ScriptedOpenAnswer> take_scripted_open_answer(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return ScriptedOpenAnswer{};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);

    constexpr const char* kNotPaths = "the scripted open-dialog answer is not a list of paths";
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return PlatformError{kNotPaths};
    if (value.is_null()) return ScriptedOpenAnswer{};
    if (!value.is_array()) return PlatformError{kNotPaths};
    std::vector<std::filesystem::path> paths;
    for (const auto& p : value) {
        if (!p.is_string()) return PlatformError{kNotPaths};
        paths.emplace_back(p.get<std::string>());
    }
    return ScriptedOpenAnswer{std::move(paths)};
}

}  // namespace ostrel_platform
