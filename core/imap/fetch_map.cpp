#include "core/imap/fetch_map.h"

#include <utility>

#include "core/imap/flags.h"

namespace pevo_core::imap {

const std::string* FetchedMessage::section(std::string_view key) const {
    for (const auto& [k, v] : sections)
        if (ascii::iequals(k, key)) return &v;
    return nullptr;
}

std::string* FetchedMessage::section(std::string_view key) {
    return const_cast<std::string*>(std::as_const(*this).section(key));
}

std::string section_key(const Section& section) {
    std::string key;
    for (size_t i = 0; i < section.part.size(); ++i) {
        if (i) key += '.';
        key += std::to_string(section.part[i]);
    }
    const char* kind = nullptr;
    switch (section.kind) {
        case Section::Kind::Full: break;
        case Section::Kind::Header:
        case Section::Kind::HeaderFields:
        case Section::Kind::HeaderFieldsNot: kind = "HEADER"; break;
        case Section::Kind::Text: kind = "TEXT"; break;
        case Section::Kind::Mime: kind = "MIME"; break;
    }
    if (kind) {
        if (!key.empty()) key += '.';
        key += kind;
    }
    return key;
}

std::optional<uint32_t> collect_fetch_line(ImapLine& line, FetchMap& map) {
    ImapResponse* parsed = line.get_mutable();
    if (!parsed) return std::nullopt;
    auto& r = *parsed;
    if (r.kind != ImapResponse::Kind::Fetch) return std::nullopt;
    std::optional<uint32_t> uid;
    for (const auto& a : r.attrs)
        if (a.kind == FetchAttr::Kind::Uid) uid = static_cast<uint32_t>(a.number);
    if (!uid) return std::nullopt;
    auto& m = map[*uid];
    for (auto& a : r.attrs) {
        switch (a.kind) {
            case FetchAttr::Kind::BodySection:
                m.sections.emplace_back(section_key(a.section), a.data ? std::move(*a.data) : std::string());
                break;
            case FetchAttr::Kind::Rfc822:
                if (a.data) m.sections.emplace_back("", std::move(*a.data));
                break;
            case FetchAttr::Kind::Rfc822Header:
                if (a.data) m.sections.emplace_back("HEADER", std::move(*a.data));
                break;
            case FetchAttr::Kind::Rfc822Text:
                if (a.data) m.sections.emplace_back("TEXT", std::move(*a.data));
                break;
            case FetchAttr::Kind::BodyStructure: m.body_structure = std::move(a.body); break;
            case FetchAttr::Kind::Envelope: m.envelope = std::move(a.envelope); break;
            case FetchAttr::Kind::Flags: m.flags = std::move(a.flags); break;
            case FetchAttr::Kind::InternalDate: m.internal_date = std::move(a.text); break;
            case FetchAttr::Kind::Rfc822Size: m.size = static_cast<uint32_t>(a.number); break;
            default: break;
        }
    }
    return uid;
}

void collect_fetch_by_uid(std::vector<ImapLine>&& responses, FetchMap& map) {
    for (auto& line : responses) (void)collect_fetch_line(line, map);
    responses.clear();
}

}  // namespace pevo_core::imap
