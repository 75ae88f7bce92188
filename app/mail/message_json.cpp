#include "app/mail/message_json.h"

#include <array>
#include <limits>

#include "app/commands/mailbox_args.h"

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

Json importance_json(Importance i) {
    switch (i) {
        case Importance::High: return "high";
        case Importance::Low: return "low";
        case Importance::Normal: break;
    }
    return "normal";
}

Json smime_json(const std::optional<SmimeKind>& s) {
    if (!s) return nullptr;
    switch (*s) {
        case SmimeKind::Signed: return "signed";
        case SmimeKind::Encrypted: return "encrypted";
        case SmimeKind::OpaqueSigned: return "opaqueSigned";
    }
    return nullptr;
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
