// Feeds the response reader the same bytes whole and one byte at a time: the
// responses taken, their lengths and any limit failure must be the same.
#include "core/imap/reader.h"
#include "core/imap/uidset.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pevo_core::imap;

namespace {

// Small limits so that the fuzzer reaches them.
// Small limits so that the fuzzer reaches them; literals of 16 bytes or more
// are read apart from the buffer.
const ReaderLimits kLimits{.max_line = 4096, .max_literal = 8192, .max_response = 16384, .detach_literal = 16};

std::string render(const ImapLine& line, size_t length) {
    std::string out = std::to_string(length) + ":";
    if (line.is_raw()) return out + "raw:" + line.raw;
    const auto& r = *line.get();
    out += describe_response(r);
    out += "|" + std::to_string(r.numbers.size()) + "|" + std::to_string(r.attrs.size());
    for (const auto& a : r.attrs) out += "|" + std::to_string(a.data ? a.data->size() : 0);
    return out;
}

// Takes every complete response; false once the reader failed.
bool drain(ReadBuffer& b, std::vector<std::string>& out) {
    while (true) {
        // Detached literal bytes count: fed whole or byte by byte, a response
        // then has the same length.
        size_t before = b.size() + b.detached_size();
        auto r = read_response(b);
        if (!r) {
            out.push_back("error:" + r.error().text());
            return false;
        }
        if (!*r) return true;
        if (b.size() >= before) std::abort();  // a taken response must shrink the buffer
        out.push_back(render(**r, before - b.size()));
        std::vector<ImapLine> one{**r};
        (void)parse_search_uids(one);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> whole;
    ReadBuffer a("fuzz", kLimits);
    a.append(input);
    drain(a, whole);

    std::vector<std::string> bytewise;
    ReadBuffer b("fuzz", kLimits);
    for (char c : input) {
        b.append(std::string_view(&c, 1));
        if (!drain(b, bytewise)) break;
    }
    if (whole != bytewise) std::abort();
    return 0;
}
