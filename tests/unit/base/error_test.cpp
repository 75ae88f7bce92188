#include "core/error.h"

#include <gtest/gtest.h>

using namespace pevo_core;

TEST(CoreError, DisplayIsPrefixThenText) {
    struct Case {
        ErrorKind kind;
        const char* display;
    };
    const Case cases[] = {
        {ErrorKind::Auth, "authentication failed: x"}, {ErrorKind::Tls, "TLS error: x"},
        {ErrorKind::TlsConnect, "TLS error: x"},       {ErrorKind::Network, "network error: x"},
        {ErrorKind::Protocol, "protocol error: x"},    {ErrorKind::NotFound, "not found: x"},
        {ErrorKind::Smtp, "SMTP error: x"},            {ErrorKind::Parse, "parse error: x"},
        {ErrorKind::KeywordsFull, "keywords full: x"}, {ErrorKind::BadArgument, "bad argument: x"},
    };
    for (auto& c : cases) {
        CoreError e(c.kind, "x");
        EXPECT_EQ(e.display(), c.display);
        EXPECT_EQ(e.text(), "x") << "the bare text never carries the prefix";
    }
}

TEST(CoreError, EmptyTextDisplaysBarePrefix) {
    EXPECT_EQ(network_error("").display(), "network error: ");
    EXPECT_EQ(tls_connect_error("t").display(), tls_error("t").display());
}

TEST(CoreError, ResultCarriesValueOrError) {
    auto half = [](int n) -> Result<int> {
        if (n % 2) return fail(parse_error("odd"));
        return n / 2;
    };
    ASSERT_TRUE(half(4));
    EXPECT_EQ(*half(4), 2);
    auto r = half(3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
    Result<void> v = ok();
    EXPECT_TRUE(v);
    Result<void> w = network_error("gone");
    EXPECT_EQ(w.error().text(), "gone");
}
