// The IMAP client's two log targets: the connection (wire and session) and
// the operations on top of it. Each logger is looked up once.
#pragma once

#include "core/log.h"

#include <memory>

namespace pevo_core::imap {

inline const std::shared_ptr<spdlog::logger>& conn_log() {
    static const auto logger = log::get("pevo_core::imap::conn");
    return logger;
}

inline const std::shared_ptr<spdlog::logger>& client_log() {
    static const auto logger = log::get("pevo_core::imap::client");
    return logger;
}

}  // namespace pevo_core::imap
