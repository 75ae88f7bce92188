// A small blocking HTTP client for the provider service, on libcurl. Calls
// block: run them on the blocking pool.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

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

enum class FailureKind { Builder, Request, Redirect, Body };

struct Failure {
    FailureKind kind;
    std::string url;  // the request address the failure concerns
    // Why a redirect was not followed, when the rule for addresses refused it.
    std::string refusal;
};

// The rule every address of the provider service must pass, the base address
// and each redirect alike: the service's answers name the servers that get
// the user's password, so they come over https, or plain http to this
// computer only.
enum class AddressRule { Ok, NotHttp, NoHost, PlainNotLoopback };
AddressRule check_address(std::string_view url);

// "localhost", "[::1]" or a dotted IPv4 address 127.x.x.x.
bool is_loopback_host(std::string_view host);

// The one-line text of a failure: what kind of failure, and for which address.
std::string failure_text(const Failure& f);

pevo_core::Result<Response, Failure> perform(const Request& request, std::string_view user_agent,
                                             std::string_view accept);

// The reason phrase HTTP gives a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace ovelta_lib::http
