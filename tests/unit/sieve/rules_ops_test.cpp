// Reading and saving the rules document against a scripted server: the
// commands each state of the server draws, byte for byte, and what the read
// makes of the program's script.
#include "core/sieve/rules_ops.h"

#include "core/sieve/script.h"
#include "tests/unit/sieve/sieve_fake.h"
#include "tests/unit/sieve/sieve_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace pevo_core;
using namespace pevo_core::sieve;
using boost::asio::awaitable;
using ostrel_test::FakeServer;
using ostrel_test::kTlsCaps;
using ostrel_test::SieveFake;
using ostrel_test::sieve::cond;
using ostrel_test::sieve::rule;
using ostrel_test::sieve::with_rules;

// Checks which commands a read and a save of the rules send to a scripted server, and what the
// read returns. Each test lays out the whole exchange first, from logged_in to LOGOUT, then starts
// the server and runs a coroutine inside session. The expected scripts come from
// render_sieve_script, so the exchange is pinned here, not the Sieve text. A run is judged from
// both ends, by the coroutine's result and by the server's wait and failure.
std::string literal_reply(const std::string& text) {
    return "{" + std::to_string(text.size()) + "}\r\n" + text + "\r\nOK\r\n";
}

// With false the rule stays in the rules line but yields no Sieve commands, which the "filtering
// nothing" row below relies on.
MailRules one_rule(bool enabled = true) {
    MailRules d = with_rules({rule({cond(ConditionField::Subject, ConditionOp::Contains, "invoice")}, {Flag{}})});
    d.rules[0].enabled = enabled;
    return d;
}

class SieveRulesOps : public SieveFake {
protected:
    FakeServer& logged_in(FakeServer& server) {
        return upgrade(server).send(kTlsCaps).expect_line("AUTHENTICATE \"PLAIN\" \"AG1lQHgAc2VjcmV0\"").send("OK\r\n");
    }
};

TEST_F(SieveRulesOps, ReadTakesTheProgramsScriptAndWhetherItRuns) {
    const std::string own = render_sieve_script(one_rule(), "me@x", std::nullopt);
    const std::string own_off = render_sieve_script(one_rule(false), "me@x", std::nullopt);
    struct Case {
        const char* what;
        std::string listing;
        std::optional<std::string> script;  // the answer to GETSCRIPT "ovelta", when it is asked
        std::optional<StoredRules> want;    // nothing: the error below
        std::string error;
    } cases[] = {
        {"no script of the program's", "\"filters\" ACTIVE\r\n", std::nullopt, StoredRules{}, ""},
        {"the program's script active", "\"ovelta\" ACTIVE\r\n", literal_reply(own), StoredRules{one_rule(), true},
         ""},
        {"the program's script stored but not active", "\"ovelta\"\r\n\"filters\" ACTIVE\r\n", literal_reply(own),
         StoredRules{one_rule(), false}, ""},
        {"stored, not active, and filtering nothing", "\"ovelta\"\r\n", literal_reply(own_off),
         StoredRules{one_rule(false), true}, ""},
        {"a foreign script under the program's name", "\"ovelta\" ACTIVE\r\n", literal_reply("keep;"),
         StoredRules{}, ""},
        {"GETSCRIPT refused", "\"ovelta\"\r\n", "NO (NONEXISTENT) \"gone meanwhile\"\r\n", std::nullopt,
         "gone meanwhile"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        logged_in(server).expect_line("LISTSCRIPTS").send(c.listing + "OK\r\n");
        // The row without a script has no "ovelta" in its listing, so LOGOUT is the next command
        // expected and a needless GETSCRIPT would not match.
        if (c.script) server.expect_line("GETSCRIPT \"ovelta\"").send(*c.script);
        server.expect_line("LOGOUT").send("OK\r\n");
        server.start();
        // Stays empty if the coroutine never reaches the read. The coroutine returns "" even when
        // the read fails, so a read error shows up here and not in out.
        std::optional<Result<StoredRules>> got;
        auto out = session(server, quick(), [&got](SieveSession& s) -> awaitable<std::string> {
            got.emplace(co_await sieve_read_rules(s));
            co_return "";
        });
        ASSERT_EQ(out, "") << c.what;
        ASSERT_TRUE(got) << c.what;
        if (c.want) {
            ASSERT_TRUE(*got) << c.what << ": " << got->error().text();
            EXPECT_EQ((*got)->rules, c.want->rules) << c.what;
            // in_force is more than the ACTIVE mark: an inactive script counts as in force when
            // its one rule is disabled, but not when that rule is enabled.
            EXPECT_EQ((*got)->in_force, c.want->in_force) << c.what;
        } else {
            ASSERT_FALSE(*got) << c.what;
            EXPECT_EQ(got->error().text(), c.error) << c.what;
        }
        EXPECT_TRUE(server.wait()) << c.what;
        EXPECT_EQ(server.failure(), std::nullopt) << c.what;
    }
}

// The bytes of an upload: the script checked is the one stored, each as a
// LITERAL+ string, and then made active.
TEST_F(SieveRulesOps, SaveChecksUploadsAndActivatesTheScript) {
    // sieve_save_rules is given no script name, so "filters" has to come from the listing, where
    // it is the active script. The include keeps it running once "ovelta" takes its place.
    const std::string script = render_sieve_script(one_rule(), "me@x", "filters");
    // The plus lets the client send the text without waiting for the server's go-ahead. The size
    // leaves out the CR LF that ends the command, hence the + 2 in read_bytes.
    const std::string literal = "{" + std::to_string(script.size()) + "+}";
    FakeServer server;
    logged_in(server)
        .expect_line("LISTSCRIPTS")
        .send("\"filters\" ACTIVE\r\nOK\r\n")
        .expect_line("CHECKSCRIPT " + literal)
        .read_bytes(script.size() + 2)
        .send("OK\r\n")
        .expect_line("PUTSCRIPT \"ovelta\" " + literal)
        .read_bytes(script.size() + 2)
        .send("OK\r\n")
        .expect_line("SETACTIVE \"ovelta\"")
        .send("OK\r\n")
        .expect_line("LOGOUT")
        .send("OK\r\n");
    server.start();
    auto out = session(server, quick(), [](SieveSession& s) -> awaitable<std::string> {
        const MailRules rules = one_rule();
        auto saved = co_await sieve_save_rules(s, rules, "me@x");
        co_return saved ? "" : saved.error().text();
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
    const std::string body = "\r\n" + script + "\r\n";
    const std::string received = server.received();
    // read_bytes is given a count only, so the text itself is compared here. Searching for the
    // joined commands also proves their order and that nothing came between them.
    EXPECT_NE(received.find("CHECKSCRIPT " + literal + body + "PUTSCRIPT \"ovelta\" " + literal + body +
                            "SETACTIVE \"ovelta\"\r\nLOGOUT\r\n"),
              std::string::npos)
        << received;
}

// Nothing to run: the script the program's one included becomes the active
// one again, and the program's script goes.
TEST_F(SieveRulesOps, SaveOfNothingToRunHandsBackTheIncludedScript) {
    // The name to hand back to is in the script's own include line, so the save must fetch
    // "ovelta" first. SETACTIVE precedes DELETESCRIPT because ManageSieve does not allow the
    // active script to be deleted.
    const std::string own = render_sieve_script(one_rule(), "me@x", "filters");
    FakeServer server;
    logged_in(server)
        .expect_line("LISTSCRIPTS")
        .send("\"filters\"\r\n\"ovelta\" ACTIVE\r\nOK\r\n")
        .expect_line("GETSCRIPT \"ovelta\"")
        .send(literal_reply(own))
        .expect_line("SETACTIVE \"filters\"")
        .send("OK\r\n")
        .expect_line("DELETESCRIPT \"ovelta\"")
        .send("OK\r\n")
        .expect_line("LOGOUT")
        .send("OK\r\n");
    server.start();
    auto out = session(server, quick(), [](SieveSession& s) -> awaitable<std::string> {
        const MailRules nothing;
        auto saved = co_await sieve_save_rules(s, nothing, "me@x");
        co_return saved ? "" : saved.error().text();
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.failure(), std::nullopt);
}

}  // namespace
