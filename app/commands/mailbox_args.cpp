#include "app/commands/mailbox_args.h"

#include <array>

namespace ovelta_lib::commands {

using pevo_core::imap::MessageFlag;

uint32_t page_size(std::optional<uint32_t> limit) {
    if (!limit) return kDefaultPageSize;
    if (*limit == 0) return 1;
    return *limit > kMaxPageSize ? kMaxPageSize : *limit;
}

namespace {

constexpr std::string_view kChangeKey = "change";
constexpr std::string_view kFlagChangeForm = "struct FlagChange";
constexpr std::array<std::string_view, 7> kFlagChangeFields = {"seen",      "flagged",     "answered",
                                                               "forwarded", "mdnSent",     "addKeywords",
                                                               "removeKeywords"};
constexpr size_t kFlagValues = 5;

// One flag: true, false, or null/absent.
ArgResult<std::optional<bool>> read_flag(const nlohmann::json* v, std::string_view command) {
    if (!v || v->is_null()) return std::optional<bool>();
    if (!v->is_boolean()) return wrong_type_refusal(command, kChangeKey, *v, "a boolean");
    return std::optional<bool>(v->get<bool>());
}

// A keyword list: an array of texts; absent means empty. null is refused like
// any other non-array, since the page never sends one.
ArgResult<std::vector<std::string>> read_keywords(const nlohmann::json* v, std::string_view command) {
    std::vector<std::string> out;
    if (!v) return out;
    constexpr std::string_view expected = "a sequence of strings";
    if (!v->is_array()) return wrong_type_refusal(command, kChangeKey, *v, expected);
    for (const auto& e : *v) {
        if (!e.is_string()) return wrong_type_refusal(command, kChangeKey, e, "a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

ArgResult<FlagChange> flag_change_from_json(const nlohmann::json& value, std::string_view command) {
    std::array<const nlohmann::json*, 7> fields{};
    if (value.is_object()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            auto it = value.find(kFlagChangeFields[i]);
            if (it != value.end()) fields[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() < kFlagValues || value.size() > fields.size()) {
            std::string reason = "invalid length " + std::to_string(value.size()) + ", expected " +
                                 std::string(kFlagChangeForm) + " with 5 to 7 elements";
            return arg_refusal(command, kChangeKey, reason);
        }
        for (size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    } else {
        return wrong_type_refusal(command, kChangeKey, value, kFlagChangeForm);
    }

    FlagChange change;
    std::array<std::optional<bool>*, kFlagValues> flags = {&change.seen, &change.flagged, &change.answered,
                                                          &change.forwarded, &change.mdn_sent};
    for (size_t i = 0; i < kFlagValues; ++i) {
        auto f = read_flag(fields[i], command);
        if (!f) return std::move(f).error();
        *flags[i] = *f;
    }
    auto add = read_keywords(fields[5], command);
    if (!add) return std::move(add).error();
    auto remove = read_keywords(fields[6], command);
    if (!remove) return std::move(remove).error();
    change.add_keywords = std::move(*add);
    change.remove_keywords = std::move(*remove);
    return change;
}

FlagLists flag_lists(const FlagChange& change) {
    FlagLists lists;
    auto put = [&](const std::optional<bool>& v, MessageFlag flag) {
        if (!v) return;
        (*v ? lists.add : lists.remove).push_back(flag);
    };
    put(change.seen, MessageFlag::Seen);
    put(change.flagged, MessageFlag::Flagged);
    put(change.answered, MessageFlag::Answered);
    put(change.forwarded, MessageFlag::Forwarded);
    put(change.mdn_sent, MessageFlag::MdnSent);
    return lists;
}

ArgResult<pevo_core::imap::search::SearchQuery> search_query_from_json(const nlohmann::json& value,
                                                                       std::string_view command) {
    constexpr std::string_view key = "query";
    if (!value.is_object()) return wrong_type_refusal(command, key, value, "struct SearchQuery");
    pevo_core::imap::search::SearchQuery q;

    auto find = [&](std::string_view name) -> const nlohmann::json* {
        auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    };
    // `text` is a plain string: missing gives the empty text, null is refused.
    if (const auto* v = find("text")) {
        if (!v->is_string()) return wrong_type_refusal(command, key, *v, "a string");
        q.text = v->get<std::string>();
    } else {
        q.text = std::string();
    }
    std::array<std::pair<std::string_view, std::optional<std::string>*>, 6> texts = {{
        {"from", &q.from},
        {"to", &q.to},
        {"subject", &q.subject},
        {"body", &q.body},
        {"since", &q.since},
        {"before", &q.before},
    }};
    for (auto& [name, slot] : texts) {
        const auto* v = find(name);
        if (!v || v->is_null()) continue;
        if (!v->is_string()) return wrong_type_refusal(command, key, *v, "a string");
        *slot = v->get<std::string>();
    }
    std::array<std::pair<std::string_view, bool*>, 3> bools = {{
        {"unread", &q.unread},
        {"flagged", &q.flagged},
        {"hasAttachments", &q.has_attachments},
    }};
    for (auto& [name, slot] : bools) {
        const auto* v = find(name);
        if (!v) continue;
        if (!v->is_boolean()) return wrong_type_refusal(command, key, *v, "a boolean");
        *slot = v->get<bool>();
    }
    return q;
}

}  // namespace ovelta_lib::commands
