/*
 * Decides the marks of a message list row from data already fetched: bulk, importance, attachments
 * and S/MIME kind. The functions do no I/O and share no state, so they can be called in any order.
 * The header rules read name and value pairs and ignore the case of names; the structure rules
 * look at BODYSTRUCTURE nodes and their parameters.
 */
#include "core/imap/summary_rules.h"

#include "core/unicode.h"

namespace pevo_core::imap {

namespace {

using Kind = BodyStructure::Kind;

std::string trimmed_lower(std::string_view v) { return ascii::lower(unicode::trim_white_space(v)); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// The pointer refers into headers and is valid only as long as that list is unchanged; null means
// no such field.
const std::string* first_header(const HeaderPairs& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (ascii::iequals(n, name)) return &v;
    return nullptr;
}

// One sign is enough. Precedence is matched by its first four letters, so list-mail counts, while
// an empty List-Id does not. The sender's address is looked at only when no header decides.
bool is_bulk_message(const HeaderPairs& headers, const std::optional<Address>& sender) {
    for (const auto& [n, v] : headers) {
        if (ascii::iequals(n, "Precedence")) {
            std::string p = trimmed_lower(v);
            if (p.size() >= 4 && (starts_with(p, "bulk") || starts_with(p, "list") || starts_with(p, "junk")))
                return true;
        } else if (ascii::iequals(n, "List-Id") || ascii::iequals(n, "List-Unsubscribe")) {
            if (!unicode::trim_white_space(v).empty()) return true;
        }
    }
    return sender && decode::is_automated_sender(sender->email);
}

// Importance wins over X-Priority and X-Priority over Priority, but a value not recognised in the
// first two passes the question on. A Priority field ends it.
Importance importance_from_headers(const HeaderPairs& headers) {
    if (auto v = first_header(headers, "Importance")) {
        std::string i = trimmed_lower(*v);
        if (i == "high") return Importance::High;
        if (i == "normal") return Importance::Normal;
        if (i == "low") return Importance::Low;
    }
    if (auto v = first_header(headers, "X-Priority")) {
        std::string_view t = unicode::trim_white_space(*v);
        unsigned n = 0;
        size_t digits = 0;
        bool over = false;
        // Reads the leading digits only, so 1 (Highest) gives 1. The cap keeps n from wrapping:
        // 4294967297 would otherwise come out as 1 in 32 bits and read as High. over stays set
        // once n passes 255.
        while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') {
            n = n * 10 + static_cast<unsigned>(t[digits] - '0');
            if (n > 255) over = true;
            if (n > 100000) n = 100000;
            ++digits;
        }
        if (digits > 0 && !over) {
            if (n == 1 || n == 2) return Importance::High;
            if (n == 3) return Importance::Normal;
            if (n == 4 || n == 5) return Importance::Low;
        }
    }
    if (auto v = first_header(headers, "Priority")) {
        std::string p = trimmed_lower(*v);
        if (p == "urgent") return Importance::High;
        if (p == "non-urgent") return Importance::Low;
        return Importance::Normal;
    }
    return Importance::Normal;
}

// A message part counts unless it is the whole message. Once a multipart/related is entered,
// inside_related holds for everything below it.
bool has_attachment_part(const BodyNode& node, bool inside_related, bool top_level) {
    std::string disposition = node.disposition ? ascii::lower(node.disposition->type) : std::string();
    bool has_disposition = node.disposition.has_value();
    switch (node.kind) {
        case Kind::Message: return !top_level;
        case Kind::Multipart: {
            bool related = inside_related || ascii::iequals(node.subtype, "related");
            for (const auto& c : node.children)
                if (has_attachment_part(c, related, false)) return true;
            return false;
        }
        case Kind::Text:
            if (disposition == "inline") return false;
            if (disposition == "attachment") return true;
            return content_type_param(node, "name").has_value() || disposition_filename(node).has_value();
        case Kind::Basic: {
            std::string mt = mime_type_of_node(node);
            // Signatures are ruled out before the disposition is read, so one marked as attachment
            // still does not count.
            if (mt == "application/pkcs7-signature" || mt == "application/x-pkcs7-signature" ||
                mt == "application/pgp-signature")
                return false;
            if (disposition == "attachment") return true;
            // Inside related, a part with an id is taken as embedded content, such as a picture
            // the HTML shows. Elsewhere an image is passed over when inline, or when it has an id
            // and no disposition; an inline PDF still counts.
            if (inside_related && node.id) return false;
            if (mt.size() < 6) return true;
            if (starts_with(mt, "image/")) {
                if (has_disposition && disposition == "inline") return false;
                if (!has_disposition && node.id) return false;
            }
            return true;
        }
    }
    return false;
}

std::optional<SmimeKind> smime_kind(std::string_view mime_type, const std::optional<BodyParams>& params,
                                    const std::optional<BodyParams>& disposition_params) {
    auto norm = [](const std::optional<std::string>& v) {
        return v ? std::optional<std::string>(normalize_param_value(*v)) : std::nullopt;
    };
    if (mime_type == "multipart/signed") {
        auto protocol = norm(param_value(params, "protocol"));
        if (protocol && (*protocol == "application/pkcs7-signature" || *protocol == "application/x-pkcs7-signature"))
            return SmimeKind::Signed;
        return std::nullopt;
    }
    if (mime_type == "application/pkcs7-mime" || mime_type == "application/x-pkcs7-mime") {
        auto type = norm(param_value(params, "smime-type"));
        // A non-empty smime-type decides alone: certs-only gives no kind even if the file is
        // called smime.p7m. The names are tried only when it is absent or empty.
        if (type && !type->empty()) {
            if (*type == "signed-data") return SmimeKind::OpaqueSigned;
            if (*type == "enveloped-data" || *type == "authenveloped-data") return SmimeKind::Encrypted;
            return std::nullopt;
        }
        auto name = norm(norm(param_value(params, "name")));
        if (name && *name == "smime.p7m") return SmimeKind::Encrypted;
        auto filename = norm(param_value(disposition_params, "filename"));
        if (filename && *filename == "smime.p7m") return SmimeKind::Encrypted;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace pevo_core::imap
