#include "core/imap/reader.h"
#include "core/ascii.h"
#include "core/imap/logs.h"

#include "core/log.h"
#include "core/unicode.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pevo_core::imap {

ImapLine::ImapLine(const ImapLine& other)
    : kind(other.kind),
      raw(other.raw),
      value_(other.value_ ? std::make_unique<ImapResponse>(*other.value_) : nullptr),
      wire_bytes_(other.wire_bytes_) {}

ImapLine& ImapLine::operator=(const ImapLine& other) {
    if (this != &other) *this = ImapLine(other);
    return *this;
}

ImapLine ImapLine::parsed(ImapResponse r) {
    ImapLine line;
    line.value_ = std::make_unique<ImapResponse>(std::move(r));
    return line;
}

ImapLine ImapLine::parsed_from(ImapResponse r, std::string_view bytes) {
    ImapLine line = parsed(std::move(r));
    line.raw.assign(bytes);
    return line;
}

ImapLine ImapLine::parsed_sized(ImapResponse r, size_t wire_bytes) {
    ImapLine line = parsed(std::move(r));
    line.wire_bytes_ = wire_bytes;
    return line;
}

ImapLine ImapLine::raw_bytes(std::string b) {
    ImapLine line;
    line.kind = Kind::Raw;
    line.raw = std::move(b);
    return line;
}

const ImapResponse* ImapLine::get() const {
    if (kind != Kind::Parsed) return nullptr;
    if (!value_ && !raw.empty()) {
        // The same bytes the reader accepted, so this parse succeeds as that one did.
        auto again = parse_response(raw);
        if (!again) return nullptr;
        value_ = std::make_unique<ImapResponse>(std::move(again->response));
    }
    return value_.get();
}

ImapResponse* ImapLine::get_mutable() {
    get();
    return kind == Kind::Parsed ? value_.get() : nullptr;
}

void ImapLine::compact() {
    if (kind == Kind::Parsed && !raw.empty()) {
        value_.reset();
        raw.shrink_to_fit();
    }
}

size_t ImapLine::kept_size() const {
    size_t n = sizeof(ImapLine) + (raw.capacity() > 15 ? raw.capacity() : 0);
    // A value with no bytes beside it holds at least its own texts and literals.
    if (value_) n += sizeof(ImapResponse) + (raw.empty() ? wire_bytes_ : 0);
    return n;
}

namespace {

constexpr size_t kLogPrefixBytes = 200;
// A parsed response up to this size keeps its bytes beside its value (one
// small copy), so that it can be kept compactly; longer ones are mostly
// their own text or literal data already.
constexpr size_t kCompactBytes = 4096;

// The literal size announced at the end of a line ("{12}" or "{12+}"), or
// nothing. Values that do not fit 64 bits announce nothing.
std::optional<uint64_t> announced_literal(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    auto open = line.rfind('{', line.size() - 1);
    if (open == std::string_view::npos) return std::nullopt;
    auto digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

ImapLine fallback(const ReadBuffer& buffer, std::string_view bytes) {
    std::string copy(bytes);
    const auto& logger = conn_log();
    if (logger->should_log(spdlog::level::debug)) {
        logger->debug("unparsed response: {} host={}",
                      unicode::to_valid_utf8(bytes.substr(0, kLogPrefixBytes)), buffer.host);
    }
    if (!copy.empty() && copy[0] == '+') {
        ImapResponse r;
        r.kind = ImapResponse::Kind::Continuation;
        return ImapLine::parsed(std::move(r));
    }
    if (copy.size() > 1 && copy.starts_with("* ")) return ImapLine::raw_bytes(std::move(copy));

    // A tagged completion the parser refused: tag, status word, rest.
    std::string text = unicode::to_valid_utf8(copy);
    text = std::string(unicode::trim_white_space_end(text));
    auto sp1 = text.find(' ');
    if (sp1 != std::string::npos) {
        auto sp2 = text.find(' ', sp1 + 1);
        std::string status = ascii::upper(text.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1));
        if (status == "OK" || status == "NO" || status == "BAD") {
            ImapResponse r;
            r.kind = ImapResponse::Kind::Tagged;
            r.tag = text.substr(0, sp1);
            r.status = status == "OK" ? Status::Ok : status == "NO" ? Status::No : Status::Bad;
            if (sp2 != std::string::npos) r.text.text = text.substr(sp2 + 1);
            return ImapLine::parsed(std::move(r));
        }
    }
    return ImapLine::raw_bytes(std::move(copy));
}

}  // namespace

ReadBuffer::ReadBuffer(std::string h, ReaderLimits l) : host(std::move(h)), limits(l), storage_(kInitialCapacity) {}

void ReadBuffer::prepare_read() {
    if (fill_need_ > 0) {
        std::string& lit = detached_.back().bytes;
        if (lit.size() == fill_filled_) lit.resize(fill_filled_ + std::min(fill_need_, kMaxGrowth));
        return;
    }
    if (free_size() > kGrowWhenFreeAtMost) return;
    move_down();
    if (free_size() > kGrowWhenFreeAtMost) return;
    size_t want = needed > len_ ? needed - len_ : 0;
    size_t extra = std::min(std::max(want, kMinGrowth), kMaxGrowth);
    storage_.resize(storage_.size() + extra);
}

char* ReadBuffer::free_begin() {
    if (fill_need_ > 0) return detached_.back().bytes.data() + fill_filled_;
    return storage_.data() + start_ + len_;
}

size_t ReadBuffer::free_size() const {
    if (fill_need_ > 0) return detached_.back().bytes.size() - fill_filled_;
    return storage_.size() - start_ - len_;
}

void ReadBuffer::commit(size_t n) {
    if (fill_need_ == 0) {
        len_ += n;
        return;
    }
    n = std::min(n, fill_need_);
    fill_filled_ += n;
    fill_need_ -= n;
    if (fill_need_ == 0) detached_.back().bytes.resize(fill_filled_);
}

void ReadBuffer::append(std::string_view bytes) {
    while (fill_need_ > 0 && !bytes.empty()) {
        prepare_read();
        size_t n = std::min(bytes.size(), free_size());
        std::memcpy(free_begin(), bytes.data(), n);
        commit(n);
        bytes.remove_prefix(n);
    }
    if (free_size() < bytes.size()) move_down();
    if (free_size() < bytes.size()) storage_.resize(len_ + bytes.size());
    std::memcpy(storage_.data() + start_ + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
}

void ReadBuffer::consume(size_t n) {
    n = std::min(n, len_);
    start_ += n;
    len_ -= n;
    if (len_ == 0) start_ = 0;
    detached_.clear();
    fill_need_ = fill_filled_ = 0;
    if (storage_.size() > kShrinkAbove && len_ < kInitialCapacity) {
        move_down();
        storage_.resize(kInitialCapacity);
        storage_.shrink_to_fit();
    }
}

void ReadBuffer::move_down() {
    if (start_ == 0) return;
    std::memmove(storage_.data(), storage_.data() + start_, len_);
    start_ = 0;
}

void ReadBuffer::clear() {
    start_ = 0;
    len_ = 0;
    needed = 0;
    detached_.clear();
    fill_need_ = fill_filled_ = 0;
}

void ReadBuffer::detach_literal(size_t offset, size_t size) {
    DetachedLiteral d;
    d.offset = offset;
    size_t have = std::min(size, len_ - offset);
    // Room for the whole literal is set aside but only touched as bytes come.
    d.bytes.reserve(size);
    char* at = storage_.data() + start_ + offset;
    d.bytes.assign(at, have);
    std::memmove(at, at + have, len_ - offset - have);
    len_ -= have;
    detached_.push_back(std::move(d));
    fill_need_ = size - have;
    fill_filled_ = have;
}

size_t ReadBuffer::detached_size() const {
    size_t n = 0;
    for (const auto& d : detached_) n += d.taken ? 0 : (&d == &detached_.back() && fill_need_ > 0 ? fill_filled_ : d.bytes.size());
    return n;
}

const DetachedLiteral* ReadBuffer::detached_at(size_t offset) const {
    for (const auto& d : detached_)
        if (d.offset == offset) return &d;
    return nullptr;
}

Result<std::optional<ImapLine>> read_response(ReadBuffer& buffer) {
    if (buffer.filling_literal()) return std::optional<ImapLine>{};
    std::string_view buf = buffer.data();
    if (buf.empty() || buf.size() < buffer.needed) return std::optional<ImapLine>{};
    const ReaderLimits& lim = buffer.limits;

    size_t scan = 0;
    size_t detached_total = 0;  // literal bytes kept apart, for the response limit
    size_t end = 0;
    while (true) {
        size_t lf = scan < buf.size() ? buf.find('\n', scan) : std::string_view::npos;
        if (lf == std::string_view::npos) {
            if (buf.size() - scan > lim.max_line) {
                return fail(network_error("a response line from " + buffer.host + " is longer than " +
                                          std::to_string(lim.max_line) + " bytes"));
            }
            buffer.needed = buf.size() + 1;
            return std::optional<ImapLine>{};
        }
        std::string_view line = buf.substr(scan, lf - scan);
        if (line.size() > lim.max_line) {
            return fail(network_error("a response line from " + buffer.host + " is longer than " +
                                      std::to_string(lim.max_line) + " bytes"));
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto literal = announced_literal(line);
        if (!literal) {
            end = lf + 1;
            break;
        }
        if (*literal > lim.max_literal) {
            return fail(network_error("a literal of " + std::to_string(*literal) + " bytes from " + buffer.host +
                                      " is larger than the limit of " + std::to_string(lim.max_literal) + " bytes"));
        }
        if (*literal >= lim.detach_literal && *literal > 0) {
            if (!buffer.detached_at(lf + 1)) buffer.detach_literal(lf + 1, static_cast<size_t>(*literal));
            detached_total += static_cast<size_t>(*literal);
            if (lf + 1 + detached_total > lim.max_response) {
                return fail(network_error("a response from " + buffer.host + " is longer than " +
                                          std::to_string(lim.max_response) + " bytes"));
            }
            if (buffer.filling_literal()) {
                buffer.needed = 0;
                return std::optional<ImapLine>{};
            }
            // The buffer may have changed: read on right after the line.
            buf = buffer.data();
            scan = lf + 1;
            continue;
        }
        // Both bounded by the limits above, so no sum can wrap.
        size_t literal_end = lf + 1 + static_cast<size_t>(*literal);
        if (literal_end + detached_total > lim.max_response) {
            return fail(network_error("a response from " + buffer.host + " is longer than " +
                                      std::to_string(lim.max_response) + " bytes"));
        }
        if (buf.size() < literal_end) {
            // The shortest line that can follow a literal is a bare LF, so a
            // complete response can be there at literal_end + 1 already.
            buffer.needed = literal_end + 1;
            return std::optional<ImapLine>{};
        }
        scan = literal_end;
    }
    buffer.needed = 0;

    std::string_view bytes = buf.substr(0, end);
    std::optional<ImapLine> line;
    auto& detached = buffer.detached();
    if (auto parsed = parse_response(bytes, detached.empty() ? nullptr : &detached);
        parsed && parsed->consumed == bytes.size()) {
        if (detached.empty() && bytes.size() <= kCompactBytes)
            line = ImapLine::parsed_from(std::move(parsed->response), bytes);
        else
            line = ImapLine::parsed_sized(std::move(parsed->response), end + detached_total);
    } else if (detached.empty()) {
        line = fallback(buffer, bytes);
    } else {
        // A refused response is kept whole: its literals go back in place.
        std::string whole;
        size_t at = 0;
        for (const auto& d : detached) {
            whole.append(bytes.substr(at, d.offset - at));
            whole.append(d.bytes);
            at = d.offset;
        }
        whole.append(bytes.substr(at));
        line = fallback(buffer, whole);
    }
    buffer.last_taken = end + detached_total;
    buffer.consume(end);
    return line;
}

std::string describe_line(const ImapLine& line) {
    if (auto r = line.get()) return describe_response(*r);
    auto text = unicode::to_valid_utf8(std::string_view(line.raw).substr(0, kLogPrefixBytes));
    return std::string(unicode::trim_white_space_end(text));
}

}  // namespace pevo_core::imap
