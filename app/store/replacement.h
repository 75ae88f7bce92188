// A state file replaced in steps, for a content written piece by piece as it
// is made; write_file_safely (store.h) is the one-step form of the same.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace ovelta_lib::store {

// The pieces go to the temporary file, `finish` syncs it, and `commit` renames it
// into place. A replacement that is never committed leaves the target as it
// was and its temporary file is removed. After the first failure every step
// gives that failure again.
class Replacement {
public:
    explicit Replacement(const std::filesystem::path& target);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    std::error_code write(std::string_view piece);
    std::error_code finish(bool sync = true);
    std::error_code commit();

private:
    std::error_code fail();

    std::filesystem::path target_, temp_;
    int fd_ = -1;
    bool committed_ = false;
    std::error_code error_;
};

}  // namespace ovelta_lib::store
