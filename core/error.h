// The one error type of the mail library. Failures are values: every fallible
// operation returns Result<T>, and nothing here throws for a reported failure.
#pragma once

#include <optional>
#include <variant>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pevo_core {

enum class ErrorKind {
    Auth,
    Tls,
    TlsConnect,
    Network,
    Protocol,
    NotFound,
    Smtp,
    Parse,
    KeywordsFull,
    BadArgument,  // a value the server must not be sent, refused before sending
};

inline constexpr int kErrorKindCount = 10;

class CoreError {
public:
    CoreError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    ErrorKind kind() const { return kind_; }
    // The message without the kind's prefix; this is what the user sees.
    const std::string& text() const { return text_; }
    // Prefix + text, for log lines and background notices.
    std::string display() const;

    bool operator==(const CoreError&) const = default;

private:
    ErrorKind kind_;
    std::string text_;
};

std::string_view core_error_prefix(ErrorKind kind);

// Shorthands used across the library: auth_error("..."), network_error("...").
inline CoreError auth_error(std::string t) { return {ErrorKind::Auth, std::move(t)}; }
inline CoreError tls_error(std::string t) { return {ErrorKind::Tls, std::move(t)}; }
inline CoreError tls_connect_error(std::string t) { return {ErrorKind::TlsConnect, std::move(t)}; }
inline CoreError network_error(std::string t) { return {ErrorKind::Network, std::move(t)}; }
inline CoreError protocol_error(std::string t) { return {ErrorKind::Protocol, std::move(t)}; }
inline CoreError not_found_error(std::string t) { return {ErrorKind::NotFound, std::move(t)}; }
inline CoreError smtp_error(std::string t) { return {ErrorKind::Smtp, std::move(t)}; }
inline CoreError parse_error(std::string t) { return {ErrorKind::Parse, std::move(t)}; }
inline CoreError keywords_full_error(std::string t) { return {ErrorKind::KeywordsFull, std::move(t)}; }
inline CoreError bad_argument_error(std::string t) { return {ErrorKind::BadArgument, std::move(t)}; }

// Result<T>: a value or an error (a CoreError unless named otherwise).
// `return value;` or `return fail(err);`
template <typename E>
struct Failure {
    E error;
};
template <typename E>
Failure<E> fail(E e) {
    return Failure<E>{std::move(e)};
}

template <typename T, typename E = CoreError>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}
    Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
    template <typename U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Failure<E>> && !std::is_same_v<std::decay_t<U>, E>)
    Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(Failure<E> f) : e_(std::move(f.error)) {}
    Result(E e) : e_(std::move(e)) {}
    bool has_value() const { return !e_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const E& error() const& { return *e_; }
    E&& error() && { return std::move(*e_); }

private:
    std::optional<E> e_;
};

// Success for a Result<void>: `return ok();`
struct Ok {
    template <typename E>
    operator Result<void, E>() const {
        return {};
    }
};
inline Ok ok() { return {}; }

}  // namespace pevo_core
