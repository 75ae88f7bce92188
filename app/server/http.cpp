#include "app/server/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/ascii.h"

namespace ovelta_lib::http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

enum class FailureKind { Builder, Request, Redirect, Body };

// `url` is the request address the failure concerns; `refusal` why a redirect
// was not followed, when the rule for addresses refused it.
std::string failure_text(FailureKind kind, const std::string& url, const std::string& refusal) {
    switch (kind) {
        case FailureKind::Builder: return "builder error for url (" + url + ")";
        case FailureKind::Request: return "error sending request for url (" + url + ")";
        case FailureKind::Redirect: {
            std::string text = "error following redirect for url (" + url + ")";
            if (!refusal.empty()) text += ": " + refusal;
            return text;
        }
        case FailureKind::Body: return "request or response body error for url (" + url + ")";
    }
    return "error sending request";
}

pevo_core::Failure<CommandError> failure(FailureKind kind, const std::string& url, const std::string& refusal = {}) {
    return pevo_core::fail(command_error_new("server", failure_text(kind, url, refusal)));
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (pevo_core::ascii::iequals(host, "localhost") || host == "[::1]") return true;
    // Four dotted decimal parts, each 0..255, the first 127.
    int parts = 0;
    int first = -1;
    size_t pos = 0;
    while (true) {
        size_t end = host.find('.', pos);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(pos, end - pos);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (first < 0) first = value;
        ++parts;
        if (end == host.size()) break;
        pos = end + 1;
    }
    return parts == 4 && first == 127;
}

namespace {

// The host of "scheme://authority/...": the authority without user
// information and port. Nothing when the port is not a number.
std::optional<std::string_view> host_of(std::string_view after_scheme) {
    std::string_view authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    return host;
}

constexpr std::string_view kRedirectRule =
    "the provider service may redirect only to an https address, or to plain http on this computer";

struct Hop {
    std::string url;
    std::string method;
    bool with_body = false;
};

}  // namespace

AddressRule check_address(std::string_view url) {
    size_t sep = url.find("://");
    std::string_view scheme = sep == std::string_view::npos ? std::string_view() : url.substr(0, sep);
    bool https = pevo_core::ascii::iequals(scheme, "https");
    bool http = pevo_core::ascii::iequals(scheme, "http");
    if (!https && !http) return AddressRule::NotHttp;
    auto host = host_of(url.substr(sep + 3));
    if (!host || host->empty()) return AddressRule::NoHost;
    if (http && !is_loopback_host(*host)) return AddressRule::PlainNotLoopback;
    return AddressRule::Ok;
}

CommandResult<Response> perform(const Request& request, std::string_view user_agent, std::string_view accept) {
    global_init();
    CURLU* parsed = curl_url();
    bool well_formed = parsed && curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    if (well_formed && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        std::string_view s = scheme;
        well_formed = s == "http" || s == "https";
        curl_free(scheme);
    }
    if (parsed) curl_url_cleanup(parsed);
    if (!well_formed) return failure(FailureKind::Builder, request.url);

    curl_slist* headers = nullptr;
    std::string ua = "user-agent: " + std::string(user_agent);
    std::string acc = "accept: " + std::string(accept);
    headers = curl_slist_append(headers, ua.c_str());
    headers = curl_slist_append(headers, acc.c_str());
    for (auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    const char* ca_file = std::getenv("SSL_CERT_FILE");  // libcurl would read only its built-in bundle

    // Redirects are followed here, not by libcurl, so that each target meets
    // the address rule before any name of it is looked up.
    auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
    Hop hop{request.url, request.method, request.method == "POST"};
    for (int redirects = 0;; ++redirects) {
        CURL* curl = curl_easy_init();
        if (!curl) {
            curl_slist_free_all(headers);
            return failure(FailureKind::Builder, request.url);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        Response response;
        curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectLimit.count() * 1000));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (ca_file && *ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file);
        if (hop.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.with_body ? request.body.data() : "");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(hop.with_body ? request.body.size() : 0));
        }
        if (request.read_body) {
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
        } else {
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        }

        CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        char* location = nullptr;
        std::string target;
        if (rc == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            target = location;
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) {
            curl_slist_free_all(headers);
            FailureKind kind = FailureKind::Request;
            if (rc == CURLE_URL_MALFORMAT) kind = FailureKind::Builder;
            else if (response.status != 0 && (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE ||
                                              rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_WRITE_ERROR))
                kind = FailureKind::Body;  // the answer began but its body did not arrive whole
            return failure(kind, request.url);
        }
        bool redirect = response.status >= 300 && response.status <= 399 && !target.empty();
        if (!redirect) {
            curl_slist_free_all(headers);
            return response;
        }
        if (redirects == kMaxRedirects || check_address(target) != AddressRule::Ok) {
            curl_slist_free_all(headers);
            std::string why = redirects == kMaxRedirects ? std::string() : std::string(kRedirectRule);
            return failure(FailureKind::Redirect, request.url, why);
        }
        // As browsers do (RFC 9110 section 15.4): 301 and 302 turn a POST into
        // a GET, 303 turns anything but HEAD into a GET; 307 and 308 keep both.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.with_body = false;
        }
        hop.url = std::move(target);
    }
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

}  // namespace ovelta_lib::http
