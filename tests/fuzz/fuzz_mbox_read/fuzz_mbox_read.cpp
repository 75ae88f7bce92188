// The mbox reader on arbitrary bytes: the whole-file and the streaming reader
// agree, and every message read survives a write and a second read unchanged.
#include "core/mbox.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

using namespace pevo_core::mbox;

namespace {

// A CR that does not end a line cannot be kept at a line's end by the LF file
// format, so the round trip is only promised for messages without one.
bool only_crlf(const std::string& m) {
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i] == '\r' && (i + 1 >= m.size() || m[i + 1] != '\n')) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto whole = split_mail_file("in.mbox", bytes);

    std::istringstream in(bytes);
    std::vector<std::string> streamed;
    if (read_mbox_stream(in, [&](std::string&& m) {
            streamed.push_back(std::move(m));
            return true;
        }) != StreamEnd::Finished)
        std::abort();
    if (streamed != whole) std::abort();

    for (const auto& m : whole) {
        if (!only_crlf(m)) continue;
        std::string file;
        write_mbox_message(file, m, std::nullopt);
        auto again = split_mail_file("again.mbox", file);
        if (again.size() != 1 || again[0] != m) std::abort();
    }
    (void)split_mail_file("in.eml", bytes);
    (void)looks_like_mbox("x", bytes);
    return 0;
}
