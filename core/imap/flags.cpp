/*
 * Converts between MessageFlag values and IMAP flag names in both directions. Going out,
 * allowed_flag_names turns flags into names, asking permanent_flags_allow about the keyword ones,
 * and flag_names_text joins what is left. Coming in, parse_flags sets a boolean for each name it
 * knows and collects keywords. Nothing here keeps state between calls.
 */
#include "core/imap/flags.h"

namespace pevo_core::imap {

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii::iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view flag_name(MessageFlag flag) {
    switch (flag) {
        case MessageFlag::Seen: return "\\Seen";
        case MessageFlag::Flagged: return "\\Flagged";
        case MessageFlag::Answered: return "\\Answered";
        case MessageFlag::Draft: return "\\Draft";
        case MessageFlag::Forwarded: return "$Forwarded";
        case MessageFlag::MdnSent: return "$MDNSent";
        case MessageFlag::Deleted: return "\\Deleted";
    }
    return "";
}

bool is_keyword_flag(MessageFlag flag) { return flag == MessageFlag::Forwarded || flag == MessageFlag::MdnSent; }

bool permanent_flags_allow(const std::vector<std::string>& permanent_flags, std::string_view keyword) {
    // RFC 3501 has a client assume flags can be stored when PERMANENTFLAGS is missing, so no list
    // means yes.
    if (permanent_flags.empty()) return true;
    for (const auto& f : permanent_flags)
        if (f == "\\*" || ascii::iequals(f, keyword)) return true;
    return false;
}

std::vector<std::string> allowed_flag_names(const std::vector<MessageFlag>& flags,
                                            const std::vector<std::string>& permanent_flags) {
    std::vector<std::string> out;
    for (auto f : flags) {
        auto name = flag_name(f);
        if (is_keyword_flag(f) && !permanent_flags_allow(permanent_flags, name)) continue;
        // Only the last name kept is compared: Seen, Seen gives one name, but Seen, Flagged, Seen
        // gives three.
        if (!out.empty() && out.back() == name) continue;
        out.emplace_back(name);
    }
    return out;
}

std::string flag_names_text(const std::vector<std::string>& permanent_flags, const std::vector<MessageFlag>& flags) {
    std::string out;
    for (const auto& n : allowed_flag_names(flags, permanent_flags)) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}

MessageFlags parse_flags(const std::vector<std::string>* flags) {
    MessageFlags out;
    if (!flags) return out;
    for (const auto& f : *flags) {
        if (ascii::iequals(f, "\\Seen")) out.seen = true;
        else if (ascii::iequals(f, "\\Flagged")) out.flagged = true;
        else if (ascii::iequals(f, "\\Answered")) out.answered = true;
        else if (ascii::iequals(f, "\\Draft")) out.draft = true;
        else if (ascii::iequals(f, "$Forwarded") || ascii::iequals(f, "Forwarded")) out.forwarded = true;
        else if (ascii::iequals(f, "$MDNSent")) out.mdn_sent = true;
        // Names with a backslash never become keywords, even unknown ones such as \Recent.
        // $Forwarded and $MDNSent do, besides setting their boolean.
        if (!f.empty() && f[0] == '\\') continue;
        bool dup = false;
        // The first spelling stays: "$Label" followed by "$label" leaves one keyword.
        for (const auto& k : out.keywords)
            if (ascii::iequals(k, f)) dup = true;
        if (!dup) out.keywords.push_back(f);
    }
    return out;
}

}  // namespace pevo_core::imap
