// The commands of compose windows, drafts, sending and attachments.
#pragma once

#include "app/commands/command.h"

namespace ovelta_lib::commands {

boost::asio::awaitable<Outcome> compose_open(Call call);
boost::asio::awaitable<Outcome> compose_take(Call call);
boost::asio::awaitable<Outcome> compose_notify(Call call);
boost::asio::awaitable<Outcome> compose_set_title(Call call);
boost::asio::awaitable<Outcome> compose_close(Call call);
boost::asio::awaitable<Outcome> compose_focus(Call call);
boost::asio::awaitable<Outcome> compose_request_close(Call call);

boost::asio::awaitable<Outcome> save_draft(Call call);
boost::asio::awaitable<Outcome> send_message(Call call);
boost::asio::awaitable<Outcome> send_read_receipt(Call call);
boost::asio::awaitable<Outcome> smtp_limits(Call call);

boost::asio::awaitable<Outcome> pick_attachments(Call call);
boost::asio::awaitable<Outcome> save_attachment(Call call);
boost::asio::awaitable<Outcome> open_attachment(Call call);

}  // namespace ovelta_lib::commands
