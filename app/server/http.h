// A small blocking HTTP client for the provider service, on libcurl. Calls
// block: run them on the blocking pool.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/command_error.h"

namespace ovelta_lib::http {

// The service names the mail servers that later get the user's password, and
// a service that never answers must not hang sign-in or the heartbeat.
inline constexpr std::chrono::seconds kConnectLimit{15};
inline constexpr std::chrono::seconds kRequestLimit{60};
// Redirects followed for one request before it fails.
inline constexpr int kMaxRedirects = 10;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool read_body = true;  // false: the body of the answer is not wanted
};

struct Response {
    long status = 0;
    std::string body;
};

// The rule every address of the provider service must pass, the base address
// and each redirect alike: the service's answers name the servers that get
// the user's password, so they come over https, or plain http to this
// computer only.
enum class AddressRule { Ok, NotHttp, NoHost, PlainNotLoopback };
AddressRule check_address(std::string_view url);

// "localhost", "[::1]" or a dotted IPv4 address 127.x.x.x.
bool is_loopback_host(std::string_view host);

// A failure is the command error "server" with a one-line text: what kind
// of failure, and for which request address.
CommandResult<Response> perform(const Request& request, std::string_view user_agent, std::string_view accept);

// The reason phrase HTTP gives a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace ovelta_lib::http
