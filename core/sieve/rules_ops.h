// The rules document on a ManageSieve server: read back from the program's
// own script, and saved by uploading a new one beside whatever script the
// server already runs. Both run on a session that stands; the caller logs out.
#pragma once

#include "core/error.h"
#include "core/sieve/client.h"
#include "core/sieve/rules.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace pevo_core::sieve {

// What the server holds: the document, and whether the server runs it. A
// save cut off between its upload and its activation, or another program
// that activated a script of its own, leaves the program's script stored
// but not filtering.
struct StoredRules {
    MailRules rules;
    bool in_force = true;
};

// The stored document, or the default one when the server holds no script
// of the program's or one it did not write.
boost::asio::awaitable<Result<StoredRules>> sieve_read_rules(SieveSession& s);

// Uploads the script of `rules` (checked by the server first) and makes it
// the active one, including the script that was active before when that is
// another one; a document with nothing to run deletes the program's script
// instead. A foreign script under the program's name is copied aside first.
boost::asio::awaitable<Result<void>> sieve_save_rules(SieveSession& s, const MailRules& rules,
                                                      const std::string& address);

}  // namespace pevo_core::sieve
