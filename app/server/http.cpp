#include "app/server/http.h"

#include <curl/curl.h>

#include <mutex>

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

}  // namespace

std::string failure_text(const Failure& f) {
    switch (f.kind) {
        case FailureKind::Builder: return "builder error for url (" + f.url + ")";
        case FailureKind::Request: return "error sending request for url (" + f.url + ")";
        case FailureKind::Redirect: return "error following redirect for url (" + f.url + ")";
        case FailureKind::Body: return "request or response body error for url (" + f.url + ")";
    }
    return "error sending request";
}

pevo_core::Result<Response, Failure> perform(const Request& request, std::string_view user_agent,
                                             std::string_view accept) {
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
    if (!well_formed) return pevo_core::fail(Failure{FailureKind::Builder, request.url});

    CURL* curl = curl_easy_init();
    if (!curl) return pevo_core::fail(Failure{FailureKind::Builder, request.url});
    Response response;
    curl_slist* headers = nullptr;
    std::string ua = "user-agent: " + std::string(user_agent);
    std::string acc = "accept: " + std::string(accept);
    headers = curl_slist_append(headers, ua.c_str());
    headers = curl_slist_append(headers, acc.c_str());
    for (auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectLimit.count() * 1000));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestLimit.count() * 1000));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (request.read_body) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    }

    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        FailureKind kind = FailureKind::Request;
        if (rc == CURLE_TOO_MANY_REDIRECTS) kind = FailureKind::Redirect;
        else if (rc == CURLE_URL_MALFORMAT) kind = FailureKind::Builder;
        else if (response.status != 0 && (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE ||
                                          rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_WRITE_ERROR))
            kind = FailureKind::Body;  // the answer began but its body did not arrive whole
        return pevo_core::fail(Failure{kind, request.url});
    }
    return response;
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
