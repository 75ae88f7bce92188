#include "app/store/contacts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/store/pretty_json.h"
#include "app/store/secrets.h"
#include "core/ascii.h"
#include "core/decode.h"
#include "core/json_text.h"
#include "core/unicode.h"

namespace ovelta_lib::contacts {

namespace {
constexpr uint32_t kMaxCount = 4294967295u;

// How long a requested write waits for later changes to join it: a folder
// listed page after page, or new mail coming in a burst, rewrites the file
// once rather than once for each. Whoever waits for the file (the end of the
// process, a store going away) has the waiting writes done at once.
constexpr auto kGatherChanges = std::chrono::seconds(1);

// The one writer of contacts files. A store waits in the queue at most once:
// asking again while it waits changes nothing, since the write reads the map
// when it starts; asking while its write runs queues it once more, because
// that write may have read the map before the latest change. Writes run one
// after the other, so a later file never gives way to an earlier one.
class Writer {
    using Clock = std::chrono::steady_clock;

public:
    void enqueue(store::Store* s) {
        bool queued = false;
        {
            std::lock_guard lock(mutex_);
            if (!thread_started_) {
                // Detached: the writer lives as long as the process, and a store
                // waits for its own writes before it goes.
                std::thread([this] { run(); }).detach();
                thread_started_ = true;
            }
            if (std::none_of(queue_.begin(), queue_.end(), [s](const Waiting& w) { return w.store == s; })) {
                queue_.push_back(Waiting{s, Clock::now() + kGatherChanges});
                queued = true;
            }
        }
        // Told after the lock is let go: woken under it, the writer would at
        // once sleep again on the lock the recorder still holds. A change
        // that joins a waiting write wakes no one.
        if (queued) changed_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        Hurry hurry(*this);
        changed_.wait(lock, [&] { return queue_.empty() && running_ == nullptr; });
    }

    void wait_for(const store::Store* s) {
        std::unique_lock lock(mutex_);
        Hurry hurry(*this);
        changed_.wait(lock, [&] {
            return running_ != s &&
                   std::none_of(queue_.begin(), queue_.end(), [s](const Waiting& w) { return w.store == s; });
        });
    }

private:
    struct Waiting {
        store::Store* store;
        Clock::time_point due;
    };

    // While anyone waits for the files, queued writes start without waiting
    // out their time. Made and ended with the mutex held.
    class Hurry {
    public:
        explicit Hurry(Writer& w) : w_(w) {
            ++w_.hurried_;
            w_.changed_.notify_all();
        }
        ~Hurry() { --w_.hurried_; }
        Hurry(const Hurry&) = delete;
        Hurry& operator=(const Hurry&) = delete;

    private:
        Writer& w_;
    };

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return !queue_.empty(); });
            // Entries join at the back with their time to come, so the front
            // is due first.
            if (hurried_ == 0 && Clock::now() < queue_.front().due) {
                changed_.wait_until(lock, queue_.front().due, [&] { return hurried_ > 0; });
                continue;
            }
            store::Store* s = queue_.front().store;
            queue_.pop_front();
            running_ = s;
            lock.unlock();
            write(*s);
            lock.lock();
            running_ = nullptr;
            changed_.notify_all();
        }
    }

    // The map is read under the contacts lock and written without it: the
    // fsync does not hold up the recorders, and writes stay in order.
    static void write(store::Store& s) {
        std::string text = s.contacts.read([](const ContactMap& map) { return serialize_contacts(map); });
        (void)store::write_file_safely(s.data_dir / store::kContactsFile, text);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiting> queue_;
    store::Store* running_ = nullptr;
    int hurried_ = 0;
    bool thread_started_ = false;
};

Writer& writer() {
    static Writer* w = new Writer;  // never destroyed: its thread may outlast static destruction
    return *w;
}

// Full Unicode lower-casing; ASCII text, by far the most common, maps the
// same way without a round trip through UTF-16.
std::string lower_case(std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? pevo_core::ascii::lower(text) : secrets::keychain_account(text);
}

}  // namespace

std::vector<std::string> own_addresses(const store::Store& store) {
    return store.accounts.read([](const std::vector<store::AccountRecord>& list) {
        std::vector<std::string> own;
        own.reserve(list.size());
        for (auto& r : list) own.push_back(lower_case(r.email));
        return own;
    });
}

std::optional<std::string> contact_key(std::string_view address, const std::vector<std::string>& own) {
    std::string key = lower_case(pevo_core::unicode::trim_white_space(address));
    auto at = key.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == key.size()) return std::nullopt;
    if (std::find(own.begin(), own.end(), key) != own.end()) return std::nullopt;
    if (pevo_core::decode::is_automated_sender(key)) return std::nullopt;
    return key;
}

store::Contact& find_contact_slot(ContactMap& map, const std::string& key) {
    auto [it, inserted] = map.try_emplace(key);
    if (inserted) it->second = store::Contact{key, std::nullopt, 0, ""};
    return it->second;
}

bool record_contact_use(ContactMap& map, std::string_view address, const std::optional<std::string>& name,
                        std::string_view time_text, const std::vector<std::string>& own) {
    auto key = contact_key(address, own);
    if (!key) return false;
    store::Contact& c = find_contact_slot(map, *key);
    if (c.count < kMaxCount) ++c.count;
    if (!c.name && name && !pevo_core::unicode::trim_white_space(*name).empty()) c.name = *name;
    if (time_text > std::string_view(c.last_used)) c.last_used = std::string(time_text);
    return true;
}

std::string serialize_contacts(const ContactMap& map) {
    using namespace pretty_json;
    if (map.empty()) return "{}";
    std::string out = "{";
    bool first = true;
    for (auto& [key, c] : map) {
        member(out, first, 1, key);
        out += '{';
        bool inner = true;
        member(out, inner, 2, "email");
        write_string(out, c.email);
        member(out, inner, 2, "name");
        if (c.name) write_string(out, *c.name);
        else out += "null";
        member(out, inner, 2, "count");
        out += std::to_string(c.count);
        member(out, inner, 2, "lastUsed");
        write_string(out, c.last_used);
        out += '\n';
        indent(out, 1);
        out += '}';
    }
    out += "\n}";
    return out;
}

CommandResult<void> save_contacts_file(const std::filesystem::path& path, const ContactMap& map) {
    if (auto ec = store::write_file_safely(path, serialize_contacts(map))) return pevo_core::fail(command_error_from_io(ec));
    return pevo_core::ok();
}

void record_sender(store::Store& store, const std::optional<pevo_core::Address>& sender, std::string_view date) {
    if (!sender) return;
    auto own = own_addresses(store);  // the accounts lock is released before the contacts lock is taken
    bool recorded = store.contacts.write(
        [&](ContactMap& map) { return record_contact_use(map, sender->email, sender->name, date, own); });
    if (recorded) save_later(store);
}

size_t record_senders(store::Store& store, const std::vector<pevo_core::MessageSummary>& messages) {
    if (messages.empty()) return 0;
    auto own = own_addresses(store);  // the accounts lock is released before the contacts lock is taken
    size_t recorded = store.contacts.write([&](ContactMap& map) {
        size_t n = 0;
        for (const auto& m : messages)
            if (m.from && record_contact_use(map, m.from->email, m.from->name, m.date, own)) ++n;
        return n;
    });
    if (recorded > 0) save_later(store);
    return recorded;
}

size_t record_addresses(store::Store& store, const std::vector<pevo_core::Address>& addresses,
                        std::string_view time_text) {
    if (addresses.empty()) return 0;
    auto own = own_addresses(store);  // the accounts lock is released before the contacts lock is taken
    size_t recorded = store.contacts.write([&](ContactMap& map) {
        size_t n = 0;
        for (const auto& a : addresses)
            if (record_contact_use(map, a.email, a.name, time_text, own)) ++n;
        return n;
    });
    if (recorded > 0) save_later(store);
    return recorded;
}

void record_recipients(store::Store& store, const std::vector<pevo_core::Address>& recipients) {
    (void)record_addresses(store, recipients, now_rfc3339());
}

void save_later(store::Store& store) { writer().enqueue(&store); }

void wait_until_written() { writer().wait_idle(); }

void wait_until_written(const store::Store& store) { writer().wait_for(&store); }

std::string now_rfc3339() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto secs = time_point_cast<seconds>(now);
    auto nanos = duration_cast<nanoseconds>(now - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    if (nanos != 0) {
        char frac[32];
        if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
        else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
        else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        out += frac;
    }
    out += "+00:00";
    return out;
}

namespace {
bool listed_before(const store::Contact& a, const store::Contact& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.last_used != b.last_used) return a.last_used > b.last_used;
    return a.email < b.email;
}

// Names lower-cased for matching, by the name itself: a name is folded once,
// not on every list. Keyed by the text, an entry cannot disagree with a record
// however the record came to hold that name (a contact named after the fact,
// a new one, a map replaced as a whole); entries of names no longer held go
// when the table outgrows the contacts it serves. ASCII names need no table:
// they are compared letter by letter.
class FoldedNames {
public:
    // Held by one list at a time, inside the contacts lock and taking nothing else.
    class Use {
    public:
        Use(FoldedNames& t, size_t contacts) : lock_(t.mutex_), names_(t.names_) {
            if (names_.size() > 2 * contacts + 1024) names_.clear();
        }
        const std::string& folded(const std::string& name) {
            auto it = names_.find(name);
            if (it == names_.end()) it = names_.emplace(name, secrets::keychain_account(name)).first;
            return it->second;
        }

    private:
        std::lock_guard<std::mutex> lock_;
        std::unordered_map<std::string, std::string>& names_;
    };

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> names_;
};

FoldedNames& folded_names() {
    static FoldedNames* t = new FoldedNames;  // never destroyed, like the writer
    return *t;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text` lower-cased contains `needle` (already lower case), for ASCII text:
// lower-casing it maps only A to Z, so it is done letter by letter in place.
bool ascii_folded_contains(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && pevo_core::ascii::to_lower(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// What ordering a hit needs, next to it: the count and the first 16 bytes of
// lastUsed as big-endian numbers (zero-padded: zero is below every byte, so
// heads that differ order as the texts do). Most comparisons end there
// without reading the record; `seen` stands in for a stable sort.
struct Hit {
    uint32_t count;
    uint32_t seen;  // the hit's place in the map's order
    uint64_t used_head[2];
    const store::Contact* contact;
};

uint64_t big_endian_at(std::string_view s, size_t from) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        unsigned char b = from + i < s.size() ? static_cast<unsigned char>(s[from + i]) : 0;
        v = (v << 8) | b;
    }
    return v;
}

bool same_head(const Hit& a, const Hit& b) {
    return a.count == b.count && a.used_head[0] == b.used_head[0] && a.used_head[1] == b.used_head[1];
}

bool head_before(const Hit& a, const Hit& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.used_head[0] != b.used_head[0]) return a.used_head[0] > b.used_head[0];
    if (a.used_head[1] != b.used_head[1]) return a.used_head[1] > b.used_head[1];
    return a.seen < b.seen;
}

// listed_before for hits of one head, and so of one count.
bool record_before(const Hit& a, const Hit& b) {
    if (int c = a.contact->last_used.compare(b.contact->last_used)) return c > 0;
    if (int c = a.contact->email.compare(b.contact->email)) return c < 0;
    return a.seen < b.seen;
}

// The order of a stable sort by listed_before, in two steps: by what the hits
// hold, then each run of equal heads by the records. The records of one run
// are read together rather than once in each of the many comparisons a
// single sort would make of them across the list, and they are asked for
// from memory all at once, not one after the other.
void sort_hits(std::vector<Hit>& hits) {
    std::sort(hits.begin(), hits.end(), head_before);
    for (auto run = hits.begin(); run != hits.end();) {
        auto end = run + 1;
        while (end != hits.end() && same_head(*run, *end)) ++end;
        if (end - run > 1) {
            for (auto h = run; h != end; ++h) __builtin_prefetch(h->contact);
            for (auto h = run; h != end; ++h) {
                __builtin_prefetch(h->contact->last_used.data());
                __builtin_prefetch(h->contact->email.data());
            }
            std::sort(run, end, record_before);
        }
        run = end;
    }
}
}  // namespace

void sort_contacts(std::vector<store::Contact>& contacts) {
    std::stable_sort(contacts.begin(), contacts.end(), listed_before);
}

namespace {

std::string folded_query(const std::optional<std::string>& query) {
    return query ? lower_case(pevo_core::unicode::trim_white_space(*query)) : std::string();
}

// The records whose address or folded name contains `needle` (every record
// for an empty one), ordered by reference: the list may hold every stored
// contact. `seen` is called on each match in the map's order, before the
// sort, which gives what sort_contacts gives on copies. Call under the
// contacts lock.
template <typename Seen>
std::vector<Hit> ordered_matches(const ContactMap& map, const std::string& needle, Seen&& seen) {
    std::vector<Hit> hits;
    hits.reserve(map.size());  // pages that stay untouched cost nothing
    {
        std::optional<FoldedNames::Use> names;
        for (const auto& [key, c] : map) {
            bool match = needle.empty() || c.email.find(needle) != std::string::npos;
            if (!match && c.name) {
                if (is_ascii(*c.name)) {
                    match = ascii_folded_contains(*c.name, needle);
                } else {
                    if (!names) names.emplace(folded_names(), map.size());
                    match = names->folded(*c.name).find(needle) != std::string::npos;
                }
            }
            if (!match) continue;
            hits.push_back(Hit{c.count, static_cast<uint32_t>(hits.size()),
                               {big_endian_at(c.last_used, 0), big_endian_at(c.last_used, 8)}, &c});
            seen(c);
        }
    }
    sort_hits(hits);
    return hits;
}

void append_contact(std::string& out, const store::Contact& c) {
    out += R"({"email":)";
    pevo_core::append_json_text(out, c.email);
    out += R"(,"name":)";
    if (c.name) pevo_core::append_json_text(out, *c.name);
    else out += "null";
    out += R"(,"count":)";
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, c.count).ptr;
    out.append(digits, end);
    out += R"(,"lastUsed":)";
    pevo_core::append_json_text(out, c.last_used);
    out += '}';
}

}  // namespace

void for_each_matching_contact(const store::Store& store, const std::optional<std::string>& query,
                               const std::function<void(const store::Contact&)>& each) {
    std::string needle = folded_query(query);
    store.contacts.read([&](const ContactMap& map) {
        for (const auto& h : ordered_matches(map, needle, [](const store::Contact&) {})) each(*h.contact);
    });
}

std::string matching_contacts_json(const store::Store& store, const std::optional<std::string>& query) {
    std::string needle = folded_query(query);
    // Each match is written while the scan has its record at hand, in the
    // map's order; the sorted list is then put together from those pieces.
    // Visiting the records again in list order would fetch each from memory
    // a second time, and that, not the writing, is what a long list costs.
    std::string pieces;
    std::vector<size_t> starts;
    std::vector<Hit> hits = store.contacts.read([&](const ContactMap& map) {
        // Room for most lists at once: growing would copy the text and touch
        // fresh memory at each step.
        pieces.reserve(map.size() * 160);
        starts.reserve(map.size() + 1);
        return ordered_matches(map, needle, [&](const store::Contact& c) {
            starts.push_back(pieces.size());
            append_contact(pieces, c);
        });
    });
    starts.push_back(pieces.size());
    std::string out;
    out.reserve(pieces.size() + hits.size() + 2);
    out += '[';
    for (size_t i = 0; i < hits.size(); ++i) {
        if (i) out += ',';
        size_t from = starts[hits[i].seen];
        out.append(pieces, from, starts[hits[i].seen + 1] - from);
    }
    out += ']';
    return out;
}

std::vector<store::Contact> matching_contacts(const store::Store& store, const std::optional<std::string>& query) {
    std::vector<store::Contact> out;
    for_each_matching_contact(store, query, [&out](const store::Contact& c) { out.push_back(c); });
    return out;
}

}  // namespace ovelta_lib::contacts
