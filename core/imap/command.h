// IMAP commands as they are built and written: text parts written as they are
// and literal parts sent as RFC 3501 literals (RFC 7888 LITERAL+ when the
// server offers it). Neither the tag nor the final CRLF is part of a command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevo_core::imap {

struct CommandPart {
    // Literal8 is the binary literal of RFC 3516 ("~{n}"), which may carry
    // NUL bytes; only a server that announces BINARY takes it.
    enum class Kind { Text, Literal, Literal8 };
    Kind kind = Kind::Text;
    std::string bytes;
    // A literal's bytes held by the caller instead of `bytes`, for a large
    // value (a whole message) that must not be copied on its way to the
    // wire; it must outlive the command's run.
    std::string_view borrowed{};
    std::string_view value() const { return borrowed.data() ? borrowed : std::string_view(bytes); }
};

struct ImapCommand {
    // For logs and "{} failed: {}" texts: the first two space-separated pieces
    // of the leading text ("UID FETCH", "CAPABILITY", "LOGIN ").
    std::string name;
    std::vector<CommandPart> parts;
    // Why the command must not go to the server (a value it may not carry);
    // the connection refuses such a command before writing anything.
    std::optional<std::string> refusal;
};

// Quoted strings hold at most this many bytes; longer values go as literals.
inline constexpr size_t kMaxQuotedBytes = 999;
// Folder names, encoded, hold at most this many bytes: servers refuse longer
// ones, often by dropping the connection.
inline constexpr size_t kMaxFolderNameBytes = 1000;

std::string command_name_of(std::string_view leading);

ImapCommand command_new(std::string_view leading);
// The same, for commands whose leading text carries the criteria (searches).
ImapCommand command_new_named(std::string_view leading);
// A command from a finished text; nothing is quoted or encoded.
ImapCommand command_from_text(std::string text);

void push_raw_text(ImapCommand& cmd, std::string_view text);
// A quoted string when the value is at most 999 bytes of printable ASCII
// (0x20..0x7E), with '"' and '\' escaped; otherwise a literal. A value with
// a NUL sets the command's refusal: RFC 3501 allows NUL in no string.
void push_string_arg(ImapCommand& cmd, std::string_view value);

bool has_literal(const ImapCommand& cmd);

// The bytes of a command as they go on the wire, in writes. With LITERAL+ it
// is one write. Without it, a write that ends in a literal announcement has
// awaits_continuation set: the sender waits for "+" before the next write,
// which holds the literal's bytes alone.
// A borrowed literal goes as a write of its own, straight from the caller's
// bytes.
struct WireChunk {
    std::string bytes;
    bool awaits_continuation = false;
    std::string_view borrowed{};
    std::string_view view() const { return borrowed.data() ? borrowed : std::string_view(bytes); }
};
std::vector<WireChunk> command_wire(std::string_view tag, const ImapCommand& cmd, bool literal_plus);

}  // namespace pevo_core::imap
