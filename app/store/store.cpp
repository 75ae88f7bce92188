/*
 * Loads the program's state from its data folder at start-up and writes state files back by
 * replacement. Loading clears leftover temporary files first, then reads each file in full, checks
 * it and falls back to an empty value when it cannot be used; only then are the values moved into
 * the store. Later access to the account list goes through its lock, and the lookups return
 * copies. A file is replaced by writing a temporary file beside it, closing that and renaming it
 * over the target, so a failure before the rename leaves the old content in place.
 */
#include "app/store/store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/store/contacts.h"
#include "app/store/replacement.h"
#include "app/store/address_book.h"
#include "core/strict_json.h"
#include "core/log.h"
#include "core/unicode.h"

namespace ovelta_lib::store {

namespace fs = std::filesystem;
using pevo_core::strict_json::Node;

namespace {

constexpr std::array<std::string_view, 6> kPalette = {
    "#0F6CBD", "#8764B8", "#038387", "#CA5010", "#4F6BED", "#C239B3",
};

// Shared by all replacements in the process; together with the process id it keeps two writers of
// the same target from using one temporary file.
std::atomic<uint64_t> g_temp_counter{0};

// The whole file, or nothing when it cannot be read (missing, a folder,
// unreadable). Only a regular file is read: a FIFO or a device in its place
// would block start-up or never end, so it is opened without blocking and
// refused.
std::optional<std::string> read_whole(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file checked is the one that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            // A read error discards what was already read: callers get the whole content or
            // nothing, never a shortened file.
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);  // digits only: the locale cannot change it
    return buf;
}

// Renames an unusable file within its folder, so that a later save cannot overwrite what the user
// might still recover. The name becomes "accounts.corrupt-", fourteen digits of UTC time and
// ".json".
void set_aside_unreadable(const fs::path& path, std::string_view stem) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;  // nothing there: nothing to keep
    fs::path backup = path.parent_path() / (std::string(stem) + ".corrupt-" + utc_stamp() + ".json");
    auto log = pevo_core::log::get("ovelta_lib::store");
    std::string name = path.filename().string();
    if (::rename(path.c_str(), backup.c_str()) == 0) {
        log->error("{} could not be read; kept it as {}", name, backup.string());
    } else {
        log->error("{} could not be read or backed up: {}", name, std::error_code(errno, std::generic_category()).message());
    }
}

// Accepts a record as a four-item array or as an object. In an object the name may be absent and
// unknown members are ignored, but a repeated key rejects the record, even an unknown one. In both
// forms a null name means no name.
std::optional<Contact> read_contact(const Node& n) {
    const Node* email = nullptr;
    const Node* name = nullptr;
    const Node* count = nullptr;
    const Node* last_used = nullptr;
    if (n.kind == Node::Kind::Array) {
        // email, name, count, lastUsed in that order.
        if (n.items.size() != 4) return std::nullopt;
        email = &n.items[0];
        name = &n.items[1];
        count = &n.items[2];
        last_used = &n.items[3];
    } else if (n.kind == Node::Kind::Object) {
        std::vector<std::string_view> names;
        for (auto& [key, value] : n.members) {
            for (auto seen : names)
                if (seen == key) return std::nullopt;
            names.push_back(key);
            if (key == "email") email = &value;
            else if (key == "name") name = &value;
            else if (key == "count") count = &value;
            else if (key == "lastUsed") last_used = &value;
        }
    } else {
        return std::nullopt;
    }
    if (!email || !count || !last_used || !email->is_string() || !last_used->is_string()) return std::nullopt;
    Contact c;
    c.email = email->text;
    if (name && !name->is_null()) {
        if (!name->is_string()) return std::nullopt;
        c.name = name->text;
    }
    // The limit is the largest 32-bit value, so the cast below loses nothing; a larger count
    // rejects the record.
    auto k = count->whole_number(4294967295ULL);
    if (!k) return std::nullopt;
    c.count = static_cast<uint32_t>(*k);
    c.last_used = last_used->text;
    return c;
}

// All or nothing: one bad record rejects the whole file, and load_store then starts with no
// contacts.
std::optional<std::unordered_map<std::string, Contact>> parse_contacts(std::string_view content) {
    auto doc = pevo_core::strict_json::parse(content);
    if (!doc || doc->kind != Node::Kind::Object) return std::nullopt;
    std::unordered_map<std::string, Contact> map;
    for (auto& [key, value] : doc->members) {
        auto c = read_contact(value);
        if (!c) return std::nullopt;
        map.insert_or_assign(key, std::move(*c));  // a later member of the same name wins
    }
    return map;
}

// Text that parses but lacks the shape of an address book is refused as well, and load_store
// treats both cases alike.
std::optional<nlohmann::json> parse_address_book(std::string_view content) {
    auto doc = pevo_core::strict_json::parse(content);
    if (!doc) return std::nullopt;
    nlohmann::json book = pevo_core::strict_json::to_value(*doc);
    if (!is_address_book(book)) return std::nullopt;
    return book;
}

// Returns the saved id without surrounding white space, so a line break at the end of the file
// does no harm. A missing, blank or non-UTF-8 file leads to a new id, which is returned even when
// it cannot be written.
std::string load_device_id(const fs::path& data_dir) {
    fs::path path = data_dir / kDeviceIdFile;
    if (auto text = read_whole(path); text && pevo_core::unicode::is_valid_utf8(*text)) {
        auto trimmed = pevo_core::unicode::trim_white_space(*text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::string id = new_uuid_v4();
    // A plain write: the id is made again at the next start if this fails.
    // Without blocking, so that a FIFO of that name cannot hold start-up.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, kStateFileMode);
    struct stat st {};
    // The file is emptied only after it has proved to be a regular one, which is why the open
    // above does not ask for truncation.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        size_t done = 0;
        while (done < id.size()) {
            ssize_t n = ::write(fd, id.data() + done, id.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    return id;
}

// The state files written through write_file_safely: their temporary files
// are "." + name + "." + pid + "." + counter + ".tmp".
constexpr std::array<std::string_view, 4> kSafelyWritten = {kAccountsFile, kContactsFile, kAddressBookFile,
                                                            kSendRecordsFile};

// Refuses an empty text and any sign, so a process id that passes is never negative.
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's process id when `name` is a temporary file of ours.
std::optional<long> temp_file_owner(std::string_view name) {
    for (auto target : kSafelyWritten) {
        std::string prefix = "." + std::string(target) + ".";
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        // For ".contacts.json.4242.7.tmp" the middle is "4242.7", giving process 4242. In
        // ".contacts.json.tmp" the prefix and the ending share a dot, so the length wraps to a
        // huge number; substr cuts it to the "tmp" that is left, which has no dot and is skipped.
        std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        size_t dot = middle.find('.');
        if (dot == std::string_view::npos) continue;
        std::string_view pid = middle.substr(0, dot), counter = middle.substr(dot + 1);
        // Ten digits at most keep std::stol within a 64-bit long, so a strange file name cannot
        // make it throw during start-up.
        if (!all_digits(pid) || !all_digits(counter) || pid.size() > 10) continue;
        return std::stol(std::string(pid));
    }
    return std::nullopt;
}

// A writer that died between creating its temporary file and the rename
// leaves the file behind; one of a process still running may be mid-write.
void remove_stale_temp_files(const fs::path& data_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto owner = temp_file_owner(it->path().filename().string());
        if (!owner) continue;
        // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does,
        // under another user. A file with our own id counts as left by an earlier process with the
        // same number, since this runs before the new store writes anything. Zero is excluded
        // because kill would take it as our whole process group.
        bool running = *owner != ::getpid() && *owner > 0 && (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno == EPERM);
        if (running) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

// Folds only A to Z; other bytes, those of non-ASCII letters included, must be identical.
bool ascii_equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    size_t got = 0;
    // getrandom may give fewer bytes than asked for or be interrupted, so the loop goes on until
    // all 16 are there. Without randomness the process stops, as ids could otherwise repeat.
    while (got < b.size()) {
        ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            pevo_core::log::get("ovelta_lib::store")->critical("the system gave no random bytes");
            std::abort();
        }
        got += static_cast<size_t>(n);
    }
    // The upper bits are fixed and the rest stay random: 0xAB becomes 0x4B here, and 0xFF becomes
    // 0xBF in the next line.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < b.size(); ++i) {
        // Dashes before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
    return out;
}

// The background writer reads the contacts of this store, so its queued writes must end before the
// members are destroyed.
Store::~Store() { contacts::wait_until_written(*this); }

std::unique_ptr<Store> load_store(const fs::path& data_dir) {
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
    remove_stale_temp_files(data_dir);

    auto store = std::make_unique<Store>();
    store->data_dir = data_dir;

    std::vector<AccountRecord> accounts;
    fs::path accounts_path = data_dir / kAccountsFile;
    std::optional<std::vector<AccountRecord>> parsed;
    struct stat accounts_stat {};
    // Taken before set_aside_unreadable, whose rename would make an unreadable file look like one
    // that never existed. lstat does not follow links, so a dangling link counts as present.
    const bool no_accounts_file = ::lstat(accounts_path.c_str(), &accounts_stat) != 0 && errno == ENOENT;
    if (auto text = read_whole(accounts_path)) parsed = parse_account_list(*text);
    if (parsed) accounts = std::move(*parsed);
    else set_aside_unreadable(accounts_path, "accounts");
    // False only when something is there but could not be used; the empty list then does not mean
    // that the user has no accounts.
    store->accounts_known = parsed.has_value() || no_accounts_file;

    std::unordered_map<std::string, Contact> contacts;
    if (auto text = read_whole(data_dir / kContactsFile))
        if (auto map = parse_contacts(*text)) contacts = std::move(*map);

    nlohmann::json book;
    fs::path book_path = data_dir / kAddressBookFile;
    std::optional<nlohmann::json> parsed_book;
    if (auto text = read_whole(book_path)) parsed_book = parse_address_book(*text);
    if (parsed_book) {
        book = std::move(*parsed_book);
    } else {
        // Does nothing when the file is missing, so a first start takes this path too and simply
        // gets an empty book.
        set_aside_unreadable(book_path, "address_book");
        book = empty_address_book();
    }

    store->device_id = load_device_id(data_dir);
    store->accounts.write([&](auto& list) { list = std::move(accounts); });
    store->contacts.write([&](auto& map) { map = std::move(contacts); });
    store->address_book.write([&](auto& value) { value = std::move(book); });
    return store;
}

CommandResult<void> save_accounts_file(const Store& store) {
    // The read lock is held until the file is in place, so the file always
    // reflects one state of the list.
    return store.accounts.read([&](const std::vector<AccountRecord>& list) -> CommandResult<void> {
        std::string text = serialize_account_list(list);
        if (auto ec = write_file_safely(store.data_dir / kAccountsFile, text)) return pevo_core::fail(command_error_from_io(ec));
        return pevo_core::ok();
    });
}

std::vector<AccountRecord> all_accounts(const Store& store) {
    return store.accounts.read([](const std::vector<AccountRecord>& list) { return list; });
}

// Gives a copy, so the result stays valid after the lock is released and the list changes.
std::optional<AccountRecord> find_account(const Store& store, std::string_view id) {
    return store.accounts.read([&](const std::vector<AccountRecord>& list) -> std::optional<AccountRecord> {
        for (auto& r : list)
            if (r.id == id) return r;
        return std::nullopt;
    });
}

std::optional<AccountRecord> find_account_by_email(const Store& store, std::string_view email) {
    return store.accounts.read([&](const std::vector<AccountRecord>& list) -> std::optional<AccountRecord> {
        for (auto& r : list)
            if (ascii_equal_fold(r.email, email)) return r;
        return std::nullopt;
    });
}

// Chosen by the number of accounts, not by the colors in use: with 7 accounts, 7 % 6 = 1 gives the
// second color.
std::string default_account_color(const Store& store) {
    size_t n = store.accounts.read([](const std::vector<AccountRecord>& list) { return list.size(); });
    return std::string(kPalette[n % kPalette.size()]);
}

// The temporary file lies in the target's folder, since a rename works only within one file
// system. A failed open does not throw; the error is kept and returned by the next step.
Replacement::Replacement(const fs::path& target) : target_(target) {
    std::string name = pevo_core::unicode::to_valid_utf8(target.filename().string());
    uint64_t counter = g_temp_counter.fetch_add(1);
    temp_ = target.parent_path() /
            ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter) + ".tmp");
    // The rename keeps this mode: the file is its owner's alone, whatever the umask.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kStateFileMode);
    if (fd_ < 0) error_ = std::error_code(errno, std::generic_category());
}

Replacement::~Replacement() {
    if (fd_ >= 0) ::close(fd_);
    // Also covers a failed step: whatever was written so far is removed and the target is not
    // touched.
    if (!committed_) ::unlink(temp_.c_str());
}

std::error_code Replacement::fail() {
    // errno is read before the close, which could change it; callers must therefore come here
    // straight from the failed call.
    error_ = std::error_code(errno, std::generic_category());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return error_;
}

std::error_code Replacement::write(std::string_view piece) {
    if (error_) return error_;
    size_t done = 0;
    while (done < piece.size()) {
        // One call may accept only part of the piece, so the rest is offered again from where it
        // stopped. An empty piece succeeds without a call.
        ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail();
        if (n == 0) {
            errno = EIO;  // a write that accepts nothing
            return fail();
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

std::error_code Replacement::finish(bool sync) {
    if (error_) return error_;
    // fsync on Linux waits for the device as well as the page cache.
    while (sync && ::fsync(fd_) != 0) {
        if (errno != EINTR) return fail();
    }
    ::close(fd_);
    // Tells commit that the content is complete; a descriptor still open there means finish was
    // left out.
    fd_ = -1;
    return {};
}

std::error_code Replacement::commit() {
    if (error_) return error_;
    if (fd_ >= 0) {
        errno = EBADF;  // the content was never finished
        return fail();
    }
    // The rename swaps the file in one step, so a reader sees the old content or the new, never a
    // mixture.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail();
    committed_ = true;
    return {};
}

// On an early return the destructor of the local object closes and removes the temporary file, so
// no step needs its own clean-up.
std::error_code write_file_safely(const fs::path& target, std::string_view content, bool sync) {
    Replacement file(target);
    if (auto ec = file.write(content)) return ec;
    if (auto ec = file.finish(sync)) return ec;
    return file.commit();
}

}  // namespace ovelta_lib::store
