// The record of scheduled messages being sent, kept in "scheduled-sends.json"
// of the data folder so that it outlives a crash: for each account the drafts
// whose SMTP transaction was begun, and whether the server took them.
//
//   {"accounts": {"<account id>": [{"draft": "<draft key>",
//                                   "messageId": "<bare id>",
//                                   "state": "sending" | "sent" | "restored"}]}}
//
// Every change is written with write_file_safely. All accounts share the one
// file; a process-wide lock orders their writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/base/command_error.h"
#include "core/schedule.h"

namespace ovelta_lib::schedule {

// The account's records; empty when the file or the account's entry is
// missing. A file that cannot be read as such is an error: sending waits
// rather than guess what went out.
CommandResult<std::vector<pevo_core::schedule::SendRecord>> read_send_records(const std::filesystem::path& data_dir,
                                                                              const std::string& account_id);

// Replaces the account's records (none: the entry goes), leaving the other
// accounts' as they are; with `durable`, synced to the disk before it returns.
CommandResult<void> write_send_records(const std::filesystem::path& data_dir, const std::string& account_id,
                                       const std::vector<pevo_core::schedule::SendRecord>& records, bool durable);

}  // namespace ovelta_lib::schedule
