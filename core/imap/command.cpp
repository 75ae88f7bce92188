#include "core/imap/command.h"

namespace pevo_core::imap {

std::string command_name_of(std::string_view leading) {
    auto sp1 = leading.find(' ');
    if (sp1 == std::string_view::npos) return std::string(leading);
    auto sp2 = leading.find(' ', sp1 + 1);
    return std::string(leading.substr(0, sp2));
}

ImapCommand command_new(std::string_view leading) {
    ImapCommand cmd;
    cmd.name = command_name_of(leading);
    cmd.parts.push_back({CommandPart::Kind::Text, std::string(leading)});
    return cmd;
}

ImapCommand command_new_named(std::string_view leading) { return command_new(leading); }

ImapCommand command_from_text(std::string text) {
    ImapCommand cmd;
    cmd.name = command_name_of(text);
    cmd.parts.push_back({CommandPart::Kind::Text, std::move(text)});
    return cmd;
}

void push_raw_text(ImapCommand& cmd, std::string_view text) {
    if (!cmd.parts.empty() && cmd.parts.back().kind == CommandPart::Kind::Text) {
        cmd.parts.back().bytes += text;
    } else {
        cmd.parts.push_back({CommandPart::Kind::Text, std::string(text)});
    }
}

void push_string_arg(ImapCommand& cmd, std::string_view value) {
    if (value.find('\0') != std::string_view::npos && !cmd.refusal)
        cmd.refusal = "a text sent to the server may not contain a NUL character";
    bool quotable = value.size() <= kMaxQuotedBytes;
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7E) quotable = false;
    if (!quotable) {
        cmd.parts.push_back({CommandPart::Kind::Literal, std::string(value)});
        return;
    }
    std::string q = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    q += '"';
    push_raw_text(cmd, q);
}

bool has_literal(const ImapCommand& cmd) {
    for (const auto& p : cmd.parts)
        if (p.kind != CommandPart::Kind::Text) return true;
    return false;
}

std::vector<WireChunk> command_wire(std::string_view tag, const ImapCommand& cmd, bool literal_plus) {
    std::vector<WireChunk> out;
    std::string buf(tag);
    buf += ' ';
    for (const auto& p : cmd.parts) {
        if (p.kind == CommandPart::Kind::Text) {
            buf += p.bytes;
            continue;
        }
        const std::string_view value = p.value();
        if (p.kind == CommandPart::Kind::Literal8) buf += '~';
        buf += '{';
        buf += std::to_string(value.size());
        if (literal_plus) {
            buf += "+}\r\n";
            if (!p.borrowed.data()) {
                buf += value;
                continue;
            }
            out.push_back({std::move(buf), false});
            out.push_back({std::string(), false, p.borrowed});
            buf.clear();
            continue;
        }
        buf += "}\r\n";
        out.push_back({std::move(buf), true});
        if (p.borrowed.data()) out.push_back({std::string(), false, p.borrowed});
        else out.push_back({p.bytes, false});
        buf.clear();
    }
    buf += "\r\n";
    out.push_back({std::move(buf), false});
    return out;
}

}  // namespace pevo_core::imap
