// Every command of the application, once: the name the page calls it by, what
// runs it, which windows may call it and how the channel reads its
// arguments. The router and the window permissions both read this table.
#pragma once

#include <string_view>
#include <variant>

#include "app/commands/command.h"

namespace ovelta_lib::commands {

// Who may call a command. The main window may call every command; compose
// windows only what writing, sending and the form's own lists need.
enum class Callers { Main, MainAndCompose };

struct CommandEntry {
    std::string_view name;
    // A Handler runs as a task of its own on the run time; a SyncHandler is
    // answered on the calling thread, for what must not queue behind tasks.
    std::variant<Handler, SyncHandler> run;
    Callers callers = Callers::Main;
    // An argument whose command reads repeated members itself and reports
    // them in its own terms: the channel hands it on as its JSON text too
    // (Call::raw_args) and does not refuse a repetition inside it.
    std::string_view text_arg = {};
    // An argument that the interface writes again rather than reads: a
    // repeated member inside it keeps its last value instead of refusing the call.
    std::string_view merged_arg = {};

    bool takes_as_text(std::string_view key) const { return !text_arg.empty() && key == text_arg; }
    bool merges(std::string_view key) const { return !merged_arg.empty() && key == merged_arg; }
};

// The entry of a name exactly as spelt; null for every other text.
const CommandEntry* find_command(std::string_view name);

}  // namespace ovelta_lib::commands
