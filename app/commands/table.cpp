/*
 * Keeps the commands in one constexpr array sorted by name and finds an entry by binary search.
 * Each row pairs a name with its handler, and a field left out takes the default from
 * CommandEntry: main window only, no text_arg, no merged_arg. The search in find_command is only
 * right while the names ascend, so a static_assert stops the build when they do not. The array has
 * static storage, so the entry pointers handed out stay valid for the life of the program.
 */
#include "app/commands/table.h"

#include <algorithm>
#include <array>

#include "app/commands/compose_handlers.h"
#include "app/commands/handlers.h"

namespace ovelta_lib::commands {

namespace {

// A row must name this to open its command to compose windows; a new row without it stays with the
// main window, since callers defaults to Callers::Main.
constexpr Callers kCompose = Callers::MainAndCompose;

// Ordered by name, each name once, so that a lookup is a binary search.
constexpr std::array kCommands = std::to_array<CommandEntry>({
    {.name = "add_account", .run = add_account},
    {.name = "announcements", .run = announcements},
    // Only stores a flag that the running job reads: answered at once, even
    // while every worker is busy with the job it stops.
    {.name = "cancel_mail_job", .run = cancel_mail_job},
    {.name = "compose_close", .run = compose_close, .callers = kCompose},
    {.name = "compose_focus", .run = compose_focus},
    {.name = "compose_notify", .run = compose_notify, .callers = kCompose, .merged_arg = "event"},
    {.name = "compose_open", .run = compose_open},
    {.name = "compose_request_close", .run = compose_request_close},
    {.name = "compose_set_title", .run = compose_set_title, .callers = kCompose},
    {.name = "compose_take", .run = compose_take, .callers = kCompose},
    {.name = "conversation", .run = conversation},
    {.name = "create_folder", .run = create_folder},
    {.name = "cut_off_mail_job", .run = cut_off_mail_job},
    {.name = "delete_folder", .run = delete_folder},
    {.name = "delete_messages", .run = delete_messages},
    {.name = "export_folder", .run = export_folder},
    {.name = "get_address_book", .run = get_address_book, .callers = kCompose},
    {.name = "get_mail_rules", .run = get_mail_rules},
    {.name = "get_message", .run = get_message},
    {.name = "import_mail", .run = import_mail},
    {.name = "list_accounts", .run = list_accounts, .callers = kCompose},
    {.name = "list_contacts", .run = list_contacts, .callers = kCompose},
    {.name = "list_folders", .run = list_folders},
    {.name = "list_messages", .run = list_messages},
    {.name = "move_messages", .run = move_messages},
    {.name = "open_attachment", .run = open_attachment},
    {.name = "pick_attachments", .run = pick_attachments, .callers = kCompose},
    {.name = "pick_images", .run = pick_images, .callers = kCompose},
    {.name = "pick_mail_files", .run = pick_mail_files},
    {.name = "print_document", .run = print_document},
    {.name = "read_image_file", .run = read_image_file, .callers = kCompose},
    {.name = "remove_account", .run = remove_account},
    {.name = "rename_folder", .run = rename_folder},
    {.name = "save_address_book", .run = save_address_book},
    {.name = "save_attachment", .run = save_attachment},
    {.name = "save_draft", .run = save_draft, .callers = kCompose},
    // The rules document reports a repeated member through its own reader.
    {.name = "save_mail_rules", .run = save_mail_rules, .text_arg = "rules"},
    {.name = "save_message_eml", .run = save_message_eml},
    {.name = "save_text_file", .run = save_text_file},
    {.name = "search", .run = search},
    {.name = "search_query", .run = search_query},
    {.name = "send_message", .run = send_message, .callers = kCompose},
    {.name = "send_read_receipt", .run = send_read_receipt},
    {.name = "set_flags", .run = set_flags},
    {.name = "smtp_limits", .run = smtp_limits, .callers = kCompose},
    {.name = "snooze_messages", .run = snooze_messages},
    {.name = "unsnooze_messages", .run = unsnooze_messages},
    {.name = "update_account", .run = update_account},
});

// Looks for the first neighbours where the left name is greater than or equal to the right one, so
// a duplicate fails the build as well as a misplaced row. Names compare byte by byte and a prefix
// comes first: "search" must stand before "search_query".
static_assert(std::ranges::adjacent_find(kCommands, std::ranges::greater_equal{}, &CommandEntry::name) ==
                  kCommands.end(),
              "command names must be in order and each given once");

}  // namespace

// The match is on the whole name and its case; an empty name gives null too, as no row has one.
const CommandEntry* find_command(std::string_view name) {
    auto it = std::ranges::lower_bound(kCommands, name, std::ranges::less{}, &CommandEntry::name);
    // lower_bound gives the first name not less than the one asked for, which need not be equal:
    // "search_q" lands on "search_query" and is turned away here. A name after the last row gives
    // end(), so that test has to come before the entry is read.
    if (it == kCommands.end() || it->name != name) return nullptr;
    return &*it;
}

}  // namespace ovelta_lib::commands
