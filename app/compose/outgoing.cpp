#include "app/compose/outgoing.h"

#include <limits>
#include <utility>

#include "app/base/answer.h"
#include "app/state/folder_cache.h"
#include "app/state/sessions.h"
#include "core/base64.h"
#include "core/imap/client.h"
#include "core/imap/fetch_ops.h"

namespace ovelta_lib::compose {

namespace {

using nlohmann::json;
using pevo_core::Address;
using pevo_core::fail;

// Names the type found, never the value: a message body may be anything.
std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

ReadError invalid_type(const json& v, std::string_view expected) {
    return {"invalid type: " + type_name(v) + ", expected " + std::string(expected)};
}

ReadError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

ReadError invalid_length(size_t n, std::string_view expected) {
    return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}

// A record read either from an object by key or from an array by position.
class Fields {
public:
    Fields(const json& v, std::string_view record, size_t count, size_t required)
        : v_(v), record_(record), count_(count), required_(required) {}

    // Shape check: an object, or an array of `required`..`count` values.
    ReadResult<void> check() const {
        if (v_.is_object()) return pevo_core::ok();
        if (v_.is_array()) {
            std::string with = "struct " + std::string(record_) + " with " + std::to_string(count_) + " elements";
            // Reported as the count of values before the first one that must
            // be present, whatever the short array held.
            if (v_.size() < required_) return fail(invalid_length(required_ - 1, with));
            if (v_.size() > count_) return fail(invalid_length(v_.size(), "fewer elements in array"));
            return pevo_core::ok();
        }
        return fail(invalid_type(v_, "struct " + std::string(record_)));
    }

    // The value of the field, or nothing when it is absent.
    const json* get(std::string_view key, size_t index) const {
        if (v_.is_object()) {
            auto it = v_.find(key);
            return it == v_.end() ? nullptr : &*it;
        }
        return index < v_.size() ? &v_[index] : nullptr;
    }

private:
    const json& v_;
    std::string_view record_;
    size_t count_;
    size_t required_;
};

ReadResult<std::string> read_string(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
}

ReadResult<std::optional<std::string>> read_optional_string(const json* v) {
    if (!v || v->is_null()) return std::optional<std::string>();
    auto s = read_string(*v);
    if (!s) return fail(std::move(s).error());
    return std::optional<std::string>(std::move(*s));
}

ReadResult<std::string> required_string(const Fields& f, std::string_view key, size_t index) {
    const json* v = f.get(key, index);
    if (!v) return fail(missing_field(key));
    return read_string(*v);
}

ReadResult<uint32_t> read_u32(const json& v) {
    constexpr uint64_t max = std::numeric_limits<uint32_t>::max();
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() <= max) return static_cast<uint32_t>(v.get<uint64_t>());
        return fail(ReadError{"invalid value: integer `" + std::to_string(v.get<uint64_t>()) + "`, expected u32"});
    }
    if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint32_t>(n);
        return fail(ReadError{"invalid value: integer `" + std::to_string(n) + "`, expected u32"});
    }
    return fail(invalid_type(v, "u32"));
}

ReadResult<Address> read_address(const json& v) {
    Fields f(v, "Address", 2, 2);
    if (auto c = f.check(); !c) return fail(std::move(c).error());
    Address a;
    auto name = read_optional_string(f.get("name", 0));
    if (!name) return fail(std::move(name).error());
    a.name = std::move(*name);
    auto email = required_string(f, "email", 1);
    if (!email) return fail(std::move(email).error());
    a.email = std::move(*email);
    return a;
}

template <typename T, typename Read>
ReadResult<std::vector<T>> read_list(const json* v, Read read) {
    std::vector<T> out;
    if (!v) return out;
    if (!v->is_array()) return fail(invalid_type(*v, "a sequence"));
    for (const auto& e : *v) {
        auto r = read(e);
        if (!r) return fail(std::move(r).error());
        out.push_back(std::move(*r));
    }
    return out;
}

ReadResult<ImapPart> read_imap_part(const json& v) {
    Fields f(v, "ImapPart", 3, 3);
    if (auto c = f.check(); !c) return fail(std::move(c).error());
    ImapPart p;
    auto folder = required_string(f, "folder", 0);
    if (!folder) return fail(std::move(folder).error());
    p.folder = std::move(*folder);
    const json* uid = f.get("uid", 1);
    if (!uid) return fail(missing_field("uid"));
    auto u = read_u32(*uid);
    if (!u) return fail(std::move(u).error());
    p.uid = *u;
    auto part = required_string(f, "partId", 2);
    if (!part) return fail(std::move(part).error());
    p.part_id = std::move(*part);
    return p;
}

ReadResult<UiAttachment> read_attachment(const json& v) {
    Fields f(v, "UiAttachment", 5, 5);
    if (auto c = f.check(); !c) return fail(std::move(c).error());
    UiAttachment a;
    auto name = required_string(f, "filename", 0);
    if (!name) return fail(std::move(name).error());
    a.filename = std::move(*name);
    auto type = required_string(f, "mimeType", 1);
    if (!type) return fail(std::move(type).error());
    a.mime_type = std::move(*type);
    auto data = read_optional_string(f.get("dataBase64", 2));
    if (!data) return fail(std::move(data).error());
    a.data_base64 = std::move(*data);
    auto path = read_optional_string(f.get("path", 3));
    if (!path) return fail(std::move(path).error());
    a.path = std::move(*path);
    if (const json* part = f.get("imapPart", 4); part && !part->is_null()) {
        auto p = read_imap_part(*part);
        if (!p) return fail(std::move(p).error());
        a.imap_part = std::move(*p);
    }
    return a;
}

ReadResult<pevo_core::Importance> read_importance(const json& v) {
    constexpr std::string_view kExpected = "enum Importance";
    const std::string* name = nullptr;
    std::string key;
    if (v.is_string()) {
        name = v.get_ptr<const std::string*>();
    } else if (v.is_object()) {
        // The alternative form {"low": null}.
        if (v.size() != 1) return fail(invalid_type(v, kExpected));
        key = v.begin().key();
        if (!v.begin()->is_null()) return fail(invalid_type(*v.begin(), "unit variant"));
        name = &key;
    } else {
        return fail(invalid_type(v, kExpected));
    }
    if (*name == "high") return pevo_core::Importance::High;
    if (*name == "normal") return pevo_core::Importance::Normal;
    if (*name == "low") return pevo_core::Importance::Low;
    return fail(ReadError{"unknown variant `" + *name + "`, expected one of `high`, `normal`, `low`"});
}

}  // namespace

ReadResult<UiOutgoing> read_ui_outgoing(const json& v) {
    Fields f(v, "UiOutgoing", 12, 8);
    if (auto c = f.check(); !c) return fail(std::move(c).error());
    UiOutgoing m;
    auto addresses = [&](std::string_view key, size_t i, std::vector<Address>& out) -> ReadResult<void> {
        auto list = read_list<Address>(f.get(key, i), read_address);
        if (!list) return fail(std::move(list).error());
        out = std::move(*list);
        return pevo_core::ok();
    };
    auto text = [&](std::string_view key, size_t i, std::string& out) -> ReadResult<void> {
        const json* s = f.get(key, i);
        if (!s) return pevo_core::ok();
        auto r = read_string(*s);
        if (!r) return fail(std::move(r).error());
        out = std::move(*r);
        return pevo_core::ok();
    };
    if (auto r = addresses("to", 0, m.to); !r) return fail(std::move(r).error());
    if (auto r = addresses("cc", 1, m.cc); !r) return fail(std::move(r).error());
    if (auto r = addresses("bcc", 2, m.bcc); !r) return fail(std::move(r).error());
    if (auto r = text("subject", 3, m.subject); !r) return fail(std::move(r).error());
    if (auto r = text("html", 4, m.html); !r) return fail(std::move(r).error());
    if (auto r = text("text", 5, m.text); !r) return fail(std::move(r).error());
    auto attachments = read_list<UiAttachment>(f.get("attachments", 6), read_attachment);
    if (!attachments) return fail(std::move(attachments).error());
    m.attachments = std::move(*attachments);
    auto reply = read_optional_string(f.get("inReplyTo", 7));
    if (!reply) return fail(std::move(reply).error());
    m.in_reply_to = std::move(*reply);
    auto refs = read_list<std::string>(f.get("references", 8), read_string);
    if (!refs) return fail(std::move(refs).error());
    m.references = std::move(*refs);
    auto send_at = read_optional_string(f.get("sendAt", 9));
    if (!send_at) return fail(std::move(send_at).error());
    m.send_at = std::move(*send_at);
    if (const json* imp = f.get("importance", 10)) {
        auto r = read_importance(*imp);
        if (!r) return fail(std::move(r).error());
        m.importance = *r;
    }
    if (const json* rr = f.get("requestReadReceipt", 11)) {
        if (!rr->is_boolean()) return fail(invalid_type(*rr, "a boolean"));
        m.request_read_receipt = rr->get<bool>();
    }
    return m;
}

ReadResult<DraftRef> read_draft_ref(const json& v) {
    Fields f(v, "DraftRef", 2, 2);
    if (auto c = f.check(); !c) return fail(std::move(c).error());
    DraftRef d;
    auto folder = required_string(f, "folder", 0);
    if (!folder) return fail(std::move(folder).error());
    d.folder = std::move(*folder);
    const json* uid = f.get("uid", 1);
    if (!uid) return fail(missing_field("uid"));
    auto u = read_u32(*uid);
    if (!u) return fail(std::move(u).error());
    d.uid = *u;
    return d;
}

commands::ArgResult<UiOutgoing> outgoing_arg(const commands::Args& args, std::string_view command) {
    auto v = args.value("message");
    if (!v) return fail(std::move(v).error());
    auto m = read_ui_outgoing(*v);
    if (!m) return commands::ArgError{router::invalid_args_text("message", command, m.error().text)};
    return std::move(*m);
}

commands::ArgResult<std::optional<DraftRef>> draft_ref_arg(const commands::Args& args, std::string_view command,
                                                           std::string_view key) {
    auto v = args.optional_value(key);
    if (!v) return fail(std::move(v).error());
    if (!*v) return std::optional<DraftRef>();
    auto d = read_draft_ref(**v);
    if (!d) return commands::ArgError{router::invalid_args_text(key, command, d.error().text)};
    return std::optional<DraftRef>(std::move(*d));
}

nlohmann::ordered_json draft_ref_json(const DraftRef& ref) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["folder"] = ref.folder;
    out["uid"] = ref.uid;
    return out;
}

namespace {

// Registered on first use: the set belongs to these commands alone.
std::shared_ptr<PickedAttachments> picked_attachments(App& app) {
    if (auto s = app.states.try_get<PickedAttachments>()) return s;
    app.states.manage(std::make_shared<PickedAttachments>());
    return app.states.try_get<PickedAttachments>();
}

}  // namespace

void remember_picked_attachments(App& app, const std::vector<std::string>& paths) {
    auto picked = picked_attachments(app);
    std::lock_guard lock(picked->mutex);
    for (const auto& p : paths) picked->paths.insert(p);
}

bool was_picked_attachment(App& app, const std::string& path) {
    auto picked = picked_attachments(app);
    std::lock_guard lock(picked->mutex);
    return picked->paths.count(path) > 0;
}

CommandResult<void> check_attachment_paths(App& app, const UiOutgoing& message) {
    for (const auto& a : message.attachments)
        if (a.path && !was_picked_attachment(app, *a.path))
            return command_fail("badRequest",
                                "An attachment names a file that was not chosen in this session; attach the file again");
    return pevo_core::ok();
}

Address account_sender(const store::AccountRecord& account) {
    Address a;
    a.email = account.email;
    if (!account.display_name.empty()) a.name = account.display_name;
    return a;
}

boost::asio::awaitable<CommandResult<pevo_core::compose::Outgoing>> load_outgoing(App& app, state::AppState& state,
                                                                                  const store::AccountRecord& account,
                                                                                  const UiOutgoing& message) {
    if (auto checked = check_attachment_paths(app, message); !checked) co_return fail(std::move(checked).error());
    pevo_core::compose::Outgoing out;
    auto password = state::keyring_reader(app);
    for (const auto& a : message.attachments) {
        pevo_core::compose::OutgoingAttachment o{a.filename, a.mime_type, a.path, a.data_base64};
        if (a.imap_part) {
            const ImapPart& part = *a.imap_part;
            auto fetched = co_await state::run_with_session<std::string>(
                state, account, password,
                [&part](pevo_core::imap::ImapSession& s) -> boost::asio::awaitable<pevo_core::Result<std::string>> {
                    auto r = co_await pevo_core::imap::fetch_part(s, part.folder, part.uid, part.part_id);
                    if (!r) co_return fail(std::move(r).error());
                    co_return std::move(r->bytes);
                });
            if (!fetched) co_return fail(std::move(fetched).error());
            o.data_base64 = pevo_core::base64::encode(*fetched);
        }
        out.attachments.push_back(std::move(o));
    }
    out.to = message.to;
    out.cc = message.cc;
    out.bcc = message.bcc;
    out.subject = message.subject;
    out.html = message.html;
    out.text = message.text;
    out.references = message.references;
    out.in_reply_to = message.in_reply_to;
    out.send_at = message.send_at;
    out.importance = message.importance;
    out.request_read_receipt = message.request_read_receipt;
    co_return out;
}

}  // namespace ovelta_lib::compose
