#include "app/mail/message_json.h"

#include <array>
#include <charconv>
#include <limits>

#include "app/base/args.h"
#include "core/json_text.h"

namespace ovelta_lib::message_json {

using namespace pevo_core;

namespace {

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json text_list(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

}  // namespace

Json address_json(const Address& a) {
    Json out = Json::object();
    out["name"] = optional_text(a.name);
    out["email"] = a.email;
    return out;
}

Json optional_address_json(const std::optional<Address>& a) { return a ? address_json(*a) : Json(nullptr); }

Json address_list_json(const std::vector<Address>& list) {
    Json out = Json::array();
    for (const auto& a : list) out.push_back(address_json(a));
    return out;
}

Json flags_json(const MessageFlags& f) {
    Json out = Json::object();
    out["seen"] = f.seen;
    out["flagged"] = f.flagged;
    out["answered"] = f.answered;
    out["draft"] = f.draft;
    out["forwarded"] = f.forwarded;
    out["mdnSent"] = f.mdn_sent;
    out["keywords"] = text_list(f.keywords);
    return out;
}

namespace {

std::string_view importance_name(Importance i) {
    switch (i) {
        case Importance::High: return "high";
        case Importance::Low: return "low";
        case Importance::Normal: break;
    }
    return "normal";
}

std::optional<std::string_view> smime_name(const std::optional<SmimeKind>& s) {
    if (!s) return std::nullopt;
    switch (*s) {
        case SmimeKind::Signed: return "signed";
        case SmimeKind::Encrypted: return "encrypted";
        case SmimeKind::OpaqueSigned: return "opaqueSigned";
    }
    return std::nullopt;
}

}  // namespace

Json importance_json(Importance i) { return importance_name(i); }

Json smime_json(const std::optional<SmimeKind>& s) {
    auto name = smime_name(s);
    return name ? Json(*name) : Json(nullptr);
}

void put_summary_keys(Json& out, const MessageSummary& s) {
    out["folder"] = s.folder;
    out["uid"] = s.uid;
    out["messageId"] = optional_text(s.message_id);
    out["subject"] = s.subject;
    out["from"] = optional_address_json(s.from);
    out["to"] = address_list_json(s.to);
    out["cc"] = address_list_json(s.cc);
    out["date"] = s.date;
    out["preview"] = s.preview;
    out["flags"] = flags_json(s.flags);
    out["hasAttachments"] = s.has_attachments;
    out["size"] = s.size;
    out["isBulk"] = s.is_bulk;
    out["sendAt"] = optional_text(s.send_at);
    out["importance"] = importance_json(s.importance);
    out["inReplyTo"] = optional_text(s.in_reply_to);
    out["references"] = text_list(s.references);
    out["smime"] = smime_json(s.smime);
}

Json summary_json(const MessageSummary& s) {
    Json out = Json::object();
    put_summary_keys(out, s);
    return out;
}

Json summary_list_json(std::vector<MessageSummary> summaries) {
    Json out = Json::array();
    for (auto& s : summaries) {
        out.push_back(summary_json(s));
        s = MessageSummary{};
    }
    return out;
}

namespace {

using pevo_core::append_json_text;

void append_optional_text(std::string& out, const std::optional<std::string>& s) {
    if (s) append_json_text(out, *s);
    else out += "null";
}

void append_number(std::string& out, uint64_t n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

template <class T, class Append>
void append_list(std::string& out, const std::vector<T>& list, Append append) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        append(out, list[i]);
    }
    out += ']';
}

void append_text_list(std::string& out, const std::vector<std::string>& list) {
    append_list(out, list, [](std::string& o, const std::string& t) { append_json_text(o, t); });
}

void append_address(std::string& out, const Address& a) {
    out += R"({"name":)";
    append_optional_text(out, a.name);
    out += R"(,"email":)";
    append_json_text(out, a.email);
    out += '}';
}

void append_address_list(std::string& out, const std::vector<Address>& list) { append_list(out, list, append_address); }

// The keys and values of put_summary_keys, in its order.
void append_summary(std::string& out, const MessageSummary& s) {
    out += R"({"folder":)";
    append_json_text(out, s.folder);
    out += R"(,"uid":)";
    append_number(out, s.uid);
    out += R"(,"messageId":)";
    append_optional_text(out, s.message_id);
    out += R"(,"subject":)";
    append_json_text(out, s.subject);
    out += R"(,"from":)";
    if (s.from) append_address(out, *s.from);
    else out += "null";
    out += R"(,"to":)";
    append_address_list(out, s.to);
    out += R"(,"cc":)";
    append_address_list(out, s.cc);
    out += R"(,"date":)";
    append_json_text(out, s.date);
    out += R"(,"preview":)";
    append_json_text(out, s.preview);
    const auto& f = s.flags;
    out += R"(,"flags":{"seen":)";
    append_bool(out, f.seen);
    out += R"(,"flagged":)";
    append_bool(out, f.flagged);
    out += R"(,"answered":)";
    append_bool(out, f.answered);
    out += R"(,"draft":)";
    append_bool(out, f.draft);
    out += R"(,"forwarded":)";
    append_bool(out, f.forwarded);
    out += R"(,"mdnSent":)";
    append_bool(out, f.mdn_sent);
    out += R"(,"keywords":)";
    append_text_list(out, f.keywords);
    out += R"(},"hasAttachments":)";
    append_bool(out, s.has_attachments);
    out += R"(,"size":)";
    append_number(out, s.size);
    out += R"(,"isBulk":)";
    append_bool(out, s.is_bulk);
    out += R"(,"sendAt":)";
    append_optional_text(out, s.send_at);
    out += R"(,"importance":)";
    append_json_text(out, importance_name(s.importance));
    out += R"(,"inReplyTo":)";
    append_optional_text(out, s.in_reply_to);
    out += R"(,"references":)";
    append_text_list(out, s.references);
    out += R"(,"smime":)";
    if (auto smime = smime_name(s.smime)) append_json_text(out, *smime);
    else out += "null";
    out += '}';
}

}  // namespace

std::string summary_list_text(const std::vector<MessageSummary>& summaries) {
    std::string out;
    // A record of the list is about 700 bytes with a full preview.
    out.reserve(2 + summaries.size() * 768);
    out += '[';
    for (size_t i = 0; i < summaries.size(); ++i) {
        if (i) out += ',';
        append_summary(out, summaries[i]);
    }
    out += ']';
    return out;
}

Json attachment_json(const Attachment& a) {
    Json out = Json::object();
    out["id"] = a.id;
    out["filename"] = a.filename;
    out["mimeType"] = a.mime_type;
    out["size"] = a.size;
    out["inline"] = a.inline_;
    out["contentId"] = optional_text(a.content_id);
    return out;
}

Json detail_json(const MessageDetail& d) {
    Json out = Json::object();
    put_summary_keys(out, d);
    out["replyTo"] = address_list_json(d.reply_to);
    out["bcc"] = address_list_json(d.bcc);
    out["html"] = optional_text(d.html);
    out["text"] = optional_text(d.text);
    Json attachments = Json::array();
    for (const auto& a : d.attachments) attachments.push_back(attachment_json(a));
    out["attachments"] = std::move(attachments);
    out["listUnsubscribe"] = optional_text(d.list_unsubscribe);
    out["readReceiptTo"] = optional_address_json(d.read_receipt_to);
    out["readReceiptMatchesSender"] = d.read_receipt_matches_sender;
    out["partsNotShown"] = d.parts_not_shown;
    return out;
}

commands::ArgResult<Attachment> attachment_from_json(const nlohmann::json& value, std::string_view key,
                                                     std::string_view command) {
    using commands::arg_refusal;
    using commands::wrong_type_refusal;
    constexpr std::array<std::string_view, 6> fields = {"id", "filename", "mimeType", "size", "inline", "contentId"};
    std::array<const nlohmann::json*, 6> found{};
    if (value.is_object()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            auto it = value.find(fields[i]);
            if (it != value.end()) found[i] = &*it;
        }
        for (size_t i = 0; i + 1 < fields.size(); ++i)
            if (!found[i]) return arg_refusal(command, key, "missing field `" + std::string(fields[i]) + "`");
    } else if (value.is_array()) {
        if (value.size() != fields.size())
            return arg_refusal(command, key,
                               "invalid length " + std::to_string(value.size()) +
                                   ", expected struct Attachment with 6 elements");
        for (size_t i = 0; i < fields.size(); ++i) found[i] = &value[i];
    } else {
        return wrong_type_refusal(command, key, value, "struct Attachment");
    }

    Attachment a;
    std::array<std::string*, 3> texts = {&a.id, &a.filename, &a.mime_type};
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!found[i]->is_string()) return wrong_type_refusal(command, key, *found[i], "a string");
        *texts[i] = found[i]->get<std::string>();
    }
    const auto& size = *found[3];
    constexpr uint64_t max = std::numeric_limits<uint32_t>::max();
    bool whole = size.is_number_unsigned() ||
                 (size.is_number_integer() && size.get<int64_t>() >= 0);
    if (!whole || size.get<uint64_t>() > max)
        return wrong_type_refusal(command, key, size, "an unsigned 32-bit integer");
    a.size = static_cast<uint32_t>(size.get<uint64_t>());
    if (!found[4]->is_boolean()) return wrong_type_refusal(command, key, *found[4], "a boolean");
    a.inline_ = found[4]->get<bool>();
    if (found[5] && !found[5]->is_null()) {
        if (!found[5]->is_string()) return wrong_type_refusal(command, key, *found[5], "a string");
        a.content_id = found[5]->get<std::string>();
    }
    return a;
}

}  // namespace ovelta_lib::message_json
