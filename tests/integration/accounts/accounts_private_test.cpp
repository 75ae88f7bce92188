// The cases that rewrite the provider fake's script, or need the inbox-prefix
// namespace, on peers of their own: the heartbeat removing blocked accounts,
// the refusals the default script does not hold, announcements that fail, a
// service that cannot be reached, and folders under the prefix "INBOX.".
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <future>

#include "app/state/folder_cache.h"
#include "app/shell/router.h"
#include "app/shell/setup.h"
#include "app/base/shell.h"
#include "tests/support/no_windows.h"
#include "tests/integration/accounts/drive_session.h"
#include "tests/integration/accounts/test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace ostrel_test;

namespace {

// Own peers for this program; every variable of their env file replaces the
// shared peers' one, so the driver and the keyring calls here use them.
class OwnPeers : public ::testing::Environment {
public:
    // Starts the peers in a fresh directory and copies their env file into this process, where
    // programs started later inherit it. The script's output goes to a log beside the directory,
    // named after it, so it can be shown when the start fails.
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-accounts-peers-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::string cmd = (source_dir() / "scripts" / "test-servers").string() + " start " + dir_.string() +
                          " --variant inbox-prefix >" + dir_.string() + ".log 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir_.string() + ".log");
        std::ifstream in(dir_ / "env");
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            auto eq = line.find('=');
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            // KEY='value', with ' written as '\''
            if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
            // The outer quotes are already off here. A value written as 'it'\''s' arrives as
            // it'\''s, and the four characters '\'' become one quote, giving it's. Each
            // replacement shortens the text by three, so the loop ends.
            for (size_t p; (p = value.find("'\\''")) != std::string::npos;) value.replace(p, 4, "'");
            // The last argument makes setenv overwrite a variable that is already set, which is
            // how these peers displace the shared ones.
            setenv(key.c_str(), value.c_str(), 1);
        }
    }
    // Stops the peers started by SetUp and appends the output to the same log. The log goes last,
    // because the stop command still writes to it.
    void TearDown() override {
        std::string cmd = (source_dir() / "scripts" / "test-servers").string() + " stop " + dir_.string() + " >>" +
                          dir_.string() + ".log 2>&1";
        (void)std::system(cmd.c_str());
        fs::remove(dir_.string() + ".log");
    }

private:
    fs::path dir_;
};

// Initialising a namespace-scope variable registers the environment before main runs the tests, as
// GoogleTest requires. GoogleTest takes ownership of the object and deletes it.
const auto* const kPeers = ::testing::AddGlobalTestEnvironment(new OwnPeers);

json script() { return json::parse(read_file(env("OSTREL_TEST_PROVIDER_SCRIPT"))); }

// Writes a neighbour file and renames it over the script, so the provider fake reads either the
// old script or the new one, never half of one. Tests add entries to what script() returned, so
// entries of an earlier test stay in place; each test therefore uses addresses and locales of its
// own.
void set_script(const json& s) {
    std::string path = env("OSTREL_TEST_PROVIDER_SCRIPT");
    write_file(path + ".tmp", s.dump(2));
    fs::rename(path + ".tmp", path);
}

int imap_port() { return std::atoi(env("OSTREL_TEST_IMAP_PORT").c_str()); }

// A loopback port that nothing listens on.
int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one and getsockname reports it. The
    // socket never listens and is closed before the return, which leaves connections to that port
    // refused.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Sets a variable for the length of a scope and puts the earlier value back. Two of them on one
// variable nest: the later object is destroyed first and restores the value the earlier one had
// set. The name is kept as a pointer, so it must outlive the object; the callers pass literals.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name), old_(env(name)) {
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { setenv(name_, old_.c_str(), 1); }

private:
    const char* name_;
    std::string old_;
};

}  // namespace

// Six accounts go through one heartbeat pass, each with a different answer from the provider. Only
// two may be removed: acc-1, refused with the reason "blocked", and acc-3, whose heartbeat is
// answered with 403. The near misses "Blocked" and "blocked " must leave their accounts alone, so
// the reason has to match exactly, and so must another refusal and a 500.
TEST(Heartbeat, RemovesBlockedAccountsAndLeavesTheOthers) {
    json s = script();
    // The default script's good answer is reused, so these addresses resolve like a working
    // account and differ only in what their heartbeat gets.
    json accepted = s["resolve"]["byAddress"]["alice@ostrel.test"];
    auto rejected = [](const char* reason) {
        return json{{"status", 200}, {"json", {{"status", "rejected"}, {"reason", reason}}}};
    };
    s["resolve"]["byAddress"]["hb-event403@ostrel.test"] = accepted;
    s["resolve"]["byAddress"]["hb-case@ostrel.test"] = rejected("Blocked");
    s["resolve"]["byAddress"]["hb-blank@ostrel.test"] = rejected("blocked ");
    s["resolve"]["byAddress"]["hb-500@ostrel.test"] = accepted;
    s["events"]["byAddress"]["hb-event403@ostrel.test"] = {{"status", 403}};
    s["events"]["byAddress"]["hb-500@ostrel.test"] = {{"status", 500}};
    set_script(s);

    TempDir dir;
    fs::path data = dir.path / "data";
    const std::vector<std::pair<std::string, std::string>> accounts = {
        {"acc-1", "blocked@ostrel.test"}, {"acc-2", "hb-case@ostrel.test"}, {"acc-3", "hb-event403@ostrel.test"},
        {"acc-4", "hb-blank@ostrel.test"}, {"acc-5", "rejected@ostrel.test"}, {"acc-6", "hb-500@ostrel.test"}};
    ordered_json list = ordered_json::array();
    for (auto& [id, email] : accounts) {
        list.push_back(account_json(id, email, imap_port()));
        // Clears what an earlier test may have stored, so that the keyring checks at the end
        // depend on the passwords set here alone.
        keyring_clear(email);
    }
    write_accounts(data, list);
    // Both accounts due for removal get a password under every service name, since the removal has
    // to clear each of them and not just the first.
    for (auto s : kServices) {
        ASSERT_TRUE(ostrel_platform::keychain::set_password(s, "blocked@ostrel.test", "p"));
        ASSERT_TRUE(ostrel_platform::keychain::set_password(s, "hb-event403@ostrel.test", "p"));
    }
    // The counterpart: this account survives its 500, and its password must still be there at the
    // end.
    ASSERT_TRUE(ostrel_platform::keychain::set_password("Ostrel Mail", "hb-500@ostrel.test", "p"));

    // Created ahead of the session, because the pass it has to observe begins as soon as the
    // session starts.
    ProviderLog log;
    DriveSession drive(data);  // the first pass runs at start
    ASSERT_TRUE(drive.started());
    auto removal = [](const std::string& id) {
        return [id](const ordered_json& l) {
            return l.value("event", "") == "mail-event" && l["payload"].value("accountId", "") == id &&
                   l["payload"].value("type", "") == "accountRemoved";
        };
    };
    for (std::string id : {"acc-1", "acc-3"}) {
        auto e = drive.wait_for_event(removal(id), std::chrono::seconds(30));
        ASSERT_TRUE(e) << "no removal of " << id;
        EXPECT_EQ((*e)["window"], "main");
        // Comparing the dumped text fixes the order of the fields as well as their values;
        // comparing JSON objects might not.
        EXPECT_EQ((*e)["payload"].dump(), "{\"accountId\":\"" + id + "\",\"reason\":\"blocked\",\"type\":\"accountRemoved\"}");
    }
    // The pass goes on to the last account before the list is looked at.
    ASSERT_TRUE(log.wait_until([](const ProviderLog& l) { return !l.about("hb-500@ostrel.test").empty() &&
                                                                  l.events("heartbeat").size() >= 5; }));
    auto listed = drive.call("list_accounts");
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (auto& v : (*listed)["ok"]) ids.push_back(v["id"]);
    // Neither removed account is listed, and the remaining four keep the order in which they were
    // stored.
    EXPECT_EQ(ids, (std::vector<std::string>{"acc-2", "acc-4", "acc-5", "acc-6"}));
    EXPECT_EQ(drive.finish(), 0);

    // Read once the session has finished, so this is the list as the program left it on disk.
    auto stored = json::parse(read_file(data / "accounts.json"));
    EXPECT_EQ(stored.size(), 4u);
    for (auto s : kServices) {
        EXPECT_FALSE(keyring_has(s, "blocked@ostrel.test")) << s;
        EXPECT_FALSE(keyring_has(s, "hb-event403@ostrel.test")) << s;
    }
    EXPECT_TRUE(keyring_has("Ostrel Mail", "hb-500@ostrel.test"));

    // A "blocked" refusal sends no heartbeat; the others each send one; a
    // blocked account is never reported as signed out.
    std::map<std::string, int> beats;
    // The logged request body is itself JSON text inside a JSON record, hence the second parse. A
    // new address starts at 0 in the map, so the totals are heartbeats per account: five accounts
    // with one each, and no entry for acc-1.
    for (auto& r : log.events("heartbeat")) ++beats[json::parse(r["body"].get<std::string>())["email"]];
    EXPECT_EQ(beats, (std::map<std::string, int>{{"hb-case@ostrel.test", 1}, {"hb-event403@ostrel.test", 1},
                                                 {"hb-blank@ostrel.test", 1}, {"rejected@ostrel.test", 1},
                                                 {"hb-500@ostrel.test", 1}}));
    EXPECT_TRUE(log.events("logout").empty());
}

// One run of the driver sends three sign-ins and three announcement requests, whose answers come
// back in the order of the lines. A faulty sign-in answer has to surface as an error, while a
// failed announcement request has to look like an empty list. The second half points the service
// address elsewhere and repeats this for a refused connection and for an address that may not be
// used.
TEST(ProviderFaults, MalformedAnswersFailedAnnouncementsAndAnUnreachableService) {
    json s = script();
    json ok = s["resolve"]["byAddress"]["alice@ostrel.test"]["json"];
    std::string compact = ok.dump();
    json ssl = ok;
    ssl["smtp"]["security"] = "ssl";
    // The substr(1) drops the opening brace of the good answer, so its fields follow a status
    // field already written. This is given as raw body text because a json object cannot hold the
    // same key twice.
    s["resolve"]["byAddress"]["dupkey@ostrel.test"] = {
        {"status", 200}, {"body", "{\"status\":\"accepted\"," + compact.substr(1)}};
    // Well-formed JSON with a security value the client is expected not to know; it must fail in
    // decoding, like the malformed answer.
    s["resolve"]["byAddress"]["ssl@ostrel.test"] = {{"status", 200}, {"json", ssl}};
    // The opposite case: an unknown extra field and white space after the document must not spoil
    // the answer, so the refusal's own reason comes through as the error code.
    s["resolve"]["byAddress"]["spaces@ostrel.test"] = {
        {"status", 200}, {"body", json{{"status", "rejected"}, {"reason", "noMailServer"}, {"extra", 1}}.dump() + " \r\n\t"}};
    s["announcements"]["byLocale"]["gone"] = {{"status", 404}};
    s["announcements"]["byLocale"]["html"] = {{"status", 200}, {"body", "<html>notices</html>"},
                                              {"headers", {{"content-type", "text/html"}}}};
    // The keys are deliberately out of alphabetical order at both levels, so a reader that sorted
    // them on the way through would change the text compared below.
    s["announcements"]["byLocale"]["obj"] = {{"status", 200}, {"body", "{\"z\":1,\"a\":[2,{\"y\":0,\"b\":1}]}"}};
    set_script(s);

    TempDir dir;
    fs::path data = dir.path / "data";
    auto run = run_drive(data, drive_line("main", "add_account", {{"email", "dupkey@ostrel.test"}, {"password", "x"}}) +
                                   drive_line("main", "add_account", {{"email", "ssl@ostrel.test"}, {"password", "x"}}) +
                                   drive_line("main", "add_account", {{"email", "spaces@ostrel.test"}, {"password", "x"}}) +
                                   drive_line("main", "announcements", {{"locale", "gone"}}) +
                                   drive_line("main", "announcements", {{"locale", "html"}}) +
                                   drive_line("main", "announcements", {{"locale", "obj"}}));
    ASSERT_EQ(run.exit_status, 0) << run.output;
    auto a = run.answers();
    ASSERT_EQ(a.size(), 6u) << run.output;
    EXPECT_EQ(a[0]["error"]["code"], "server");
    // Only the start of the message is compared; what follows it is left open.
    EXPECT_TRUE(a[0]["error"]["message"].get<std::string>().starts_with("error decoding response body")) << a[0].dump();
    EXPECT_EQ(a[1]["error"]["code"], "server");
    EXPECT_TRUE(a[1]["error"]["message"].get<std::string>().starts_with("error decoding response body")) << a[1].dump();
    EXPECT_EQ(a[2]["error"], json({{"code", "noMailServer"}, {"message", "noMailServer"}}));
    EXPECT_EQ(a[3].dump(), "{\"ok\":[]}");
    EXPECT_EQ(a[4].dump(), "{\"ok\":[]}");
    EXPECT_EQ(a[5].dump(), "{\"ok\":{\"z\":1,\"a\":[2,{\"y\":0,\"b\":1}]}}") << "passed through unchanged";
    // None of the three failed sign-ins may leave an account list behind.
    EXPECT_FALSE(fs::exists(data / "accounts.json"));

    // Nothing listens at the service's address.
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
    ScopedEnv moved("PEVO_SERVER_URL", url);
    auto down = run_drive(data, drive_line("main", "add_account", {{"email", "alice@ostrel.test"}, {"password", "x"}}) +
                                    drive_line("main", "announcements", {{"locale", "ar"}}));
    ASSERT_EQ(down.exit_status, 0) << down.output;
    auto d = down.answers();
    ASSERT_EQ(d.size(), 2u);
    // The message quotes the whole request address, path included, so a failure can be traced to
    // the resolve call.
    EXPECT_EQ(d[0]["error"], json({{"code", "server"}, {"message", "error sending request for url (" + url + "/api/v1/resolve)"}}));
    EXPECT_EQ(d[1].dump(), "{\"ok\":[]}");

    // An address that would send the password to a server named over plain
    // http from elsewhere is not used at all.
    ScopedEnv unsafe("PEVO_SERVER_URL", "http://provider.example.test");
    auto refused = run_drive(data, drive_line("main", "add_account", {{"email", "alice@ostrel.test"}, {"password", "x"}}));
    ASSERT_EQ(refused.answers().size(), 1u);
    EXPECT_EQ(refused.answers()[0]["error"]["code"], "server");
    EXPECT_FALSE(fs::exists(data / "accounts.json"));
}

// The server keeps folders under "INBOX.", while the user may type names with or without it.
// Creating, renaming and deleting go through the driver, and the listing after each stage shows
// which name the server really got.
TEST(Folders, NamesUnderTheInboxPrefix) {
    TempDir dir;
    fs::path data = dir.path / "data";
    std::string bob = env("OSTREL_TEST_USER2");
    write_accounts(data, ordered_json::array({account_json("acc-b", bob, imap_port())}));
    ASSERT_TRUE(ostrel_platform::keychain::set_password("Ostrel Mail", bob, env("OSTREL_TEST_PASS2")));
    DriveSession drive(data);
    ASSERT_TRUE(drive.started());
    // Takes the arguments by value and adds the account id to its copy. A missing answer becomes
    // {"none":true}, so the comparison fails with readable text where an empty optional would be
    // dereferenced.
    auto call = [&](std::string cmd, json args) {
        args["accountId"] = "acc-b";
        auto a = drive.call(cmd, args);
        return a ? *a : ordered_json{{"none", true}};
    };
    auto paths = [&]() {
        std::vector<std::string> out;
        auto a = call("list_folders", json::object());
        // An error answer yields an empty list, which fails the checks below that expect a name to
        // be present.
        if (a.contains("ok"))
            for (auto& f : a["ok"]) out.push_back(f["path"]);
        return out;
    };
    auto has = [](const std::vector<std::string>& v, const std::string& p) {
        return std::find(v.begin(), v.end(), p) != v.end();
    };

    // Surrounding spaces are trimmed and the prefix is added: " Projects " must be listed as
    // "INBOX.Projects".
    EXPECT_EQ(call("create_folder", {{"path", " Projects "}}).dump(), "{\"ok\":null}");
    EXPECT_EQ(call("create_folder", {{"path", "INBOX.Ünïcødé 日本"}}).dump(), "{\"ok\":null}");
    auto listed = paths();
    EXPECT_TRUE(has(listed, "INBOX.Projects"));
    EXPECT_TRUE(has(listed, "INBOX.Ünïcødé 日本")) << "a name that has the prefix keeps it once";
    // The bare name collides with the prefixed folder made above, and the error names the full
    // path the server uses.
    auto twice = call("create_folder", {{"path", "Projects"}});
    EXPECT_EQ(twice["error"]["code"], "badRequest") << twice.dump();
    EXPECT_EQ(twice["error"]["message"], "folder \"INBOX.Projects\" already exists") << twice.dump();

    EXPECT_EQ(call("rename_folder", {{"from", "INBOX.Projects"}, {"to", " Plans "}}).dump(), "{\"ok\":null}");
    // "inbox.Alt" already carries the prefix, only in lower case. It must not become
    // "INBOX.inbox.Alt"; the folder is deleted further down as "INBOX.Alt".
    EXPECT_EQ(call("rename_folder", {{"from", "INBOX.Ünïcødé 日本"}, {"to", "inbox.Alt"}}).dump(), "{\"ok\":null}");
    listed = paths();
    EXPECT_TRUE(has(listed, "INBOX.Plans"));
    EXPECT_FALSE(has(listed, "INBOX.Projects"));
    EXPECT_FALSE(has(listed, "INBOX.inbox.Alt")) << "no second prefix before a name that has one in other case";
    EXPECT_FALSE(has(listed, "INBOX.Ünïcødé 日本"));

    EXPECT_EQ(call("delete_folder", {{"path", "INBOX.Plans"}}).dump(), "{\"ok\":null}");
    EXPECT_EQ(call("delete_folder", {{"path", "INBOX.Alt"}}).dump(), "{\"ok\":null}");
    listed = paths();
    EXPECT_FALSE(has(listed, "INBOX.Plans"));
    EXPECT_FALSE(has(listed, "INBOX.Alt"));
    EXPECT_EQ(drive.finish(), 0);
}

namespace {

// Turns the router's callback into a blocking call. The callback refers to the promise on this
// stack frame, so the function may not return before it has run; get() sees to that. A command
// that never answers would block the test here.
ovelta_lib::Outcome invoke(const std::shared_ptr<ovelta_lib::App>& app, std::string_view cmd, json args) {
    std::promise<ovelta_lib::Outcome> done;
    auto answer = done.get_future();
    ovelta_lib::router::invoke(app, "main", cmd, std::move(args),
                               [&done](ovelta_lib::Outcome o) { done.set_value(std::move(o)); });
    return answer.get();
}

// No cached list and an empty cached list both come out as an empty vector. Where the difference
// matters, at the end of the test, cached_folders is asked directly.
std::vector<std::string> cached_paths(ovelta_lib::state::AppState& state, const std::string& id) {
    std::vector<std::string> out;
    if (auto list = ovelta_lib::state::cached_folders(state, id))
        for (auto& f : *list) out.push_back(f.path);
    return out;
}

}  // namespace

// Runs the application inside the test process, without windows, because the cache lives in its
// memory and a driven session would not show it. The cache is compared before and after each
// command: a listing fills it, creating or deleting a folder leaves it stale, and removing the
// account drops it.
TEST(FolderCache, OnlyListingWritesItAndRemovalDropsIt) {
    TempDir dir;
    fs::path data = dir.path / "data";
    std::string bob = env("OSTREL_TEST_USER2");
    write_accounts(data, ordered_json::array({account_json("acc-b", bob, imap_port())}));
    ASSERT_TRUE(ostrel_platform::keychain::set_password("Ostrel Mail", bob, env("OSTREL_TEST_PASS2")));
    auto setup = ovelta_lib::setup::setup_app(std::make_shared<ostrel_test::NoWindows>(), {data});
    ASSERT_TRUE(setup);
    std::shared_ptr<ovelta_lib::App> app = std::move(setup).value();
    auto state = ovelta_lib::state::try_app_state(*app);
    using Kind = ovelta_lib::Outcome::Kind;

    EXPECT_TRUE(cached_paths(*state, "acc-b").empty());
    auto listed = invoke(app, "list_folders", {{"accountId", "acc-b"}});
    ASSERT_EQ(listed.kind, Kind::Ok) << listed.value.dump();
    std::vector<std::string> from_server;
    for (auto& f : listed.value) from_server.push_back(f["path"]);
    EXPECT_EQ(cached_paths(*state, "acc-b"), from_server) << "the cache holds exactly what was answered";

    // Changes to the tree leave the cache as it was until the next listing.
    ASSERT_EQ(invoke(app, "create_folder", {{"accountId", "acc-b"}, {"path", "Cached"}}).kind, Kind::Ok);
    EXPECT_EQ(cached_paths(*state, "acc-b"), from_server);
    ASSERT_EQ(invoke(app, "list_folders", {{"accountId", "acc-b"}}).kind, Kind::Ok);
    // This snapshot includes the new folder. It is compared again after the folder is deleted,
    // when the cache must still name it.
    auto now = cached_paths(*state, "acc-b");
    EXPECT_NE(std::find(now.begin(), now.end(), "INBOX.Cached"), now.end());
    ASSERT_EQ(invoke(app, "delete_folder", {{"accountId", "acc-b"}, {"path", "INBOX.Cached"}}).kind, Kind::Ok);
    EXPECT_EQ(cached_paths(*state, "acc-b"), now);

    ASSERT_EQ(invoke(app, "remove_account", {{"accountId", "acc-b"}}).kind, Kind::Ok);
    EXPECT_FALSE(ovelta_lib::state::cached_folders(*state, "acc-b")) << "removal drops the cached list";
    // Stopped while the app and its data directory still exist; both go when the test's locals are
    // destroyed.
    app->runtime->stop();
}

namespace {

// An https server of the test authority's certificate that answers every
// request with one redirect; it ends when the object goes.
class Redirector {
public:
    Redirector(int status, const std::string& location) {
        char tmpl[] = "/tmp/ostrel-redirect-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::string cmd = "exec python3 " + (source_dir() / "tests" / "servers" / "redirect_server.py").string() +
                          " --cert " + env("OSTREL_TEST_SERVER_CERT") + " --key " + env("OSTREL_TEST_SERVER_KEY") +
                          " --status " + std::to_string(status) + " --location '" + location + "' --port-file " +
                          (dir_ / "port").string() + " 2>" + (dir_ / "log").string();
        // The pipe opened for writing is the server's standard input, which stays open as long as
        // this object holds it. The "exec" in the command replaces the shell, so the process that
        // pclose waits for is the server itself.
        pipe_ = popen(cmd.c_str(), "w");
        // The port file is put in place whole once the server listens; the
        // bound is for a server that never starts, and a loaded machine can
        // take many seconds to start Python.
        for (int i = 0; i < 1200 && !fs::exists(dir_ / "port"); ++i) usleep(100 * 1000);
        // The wait above is at most 1200 times 100 ms, two minutes. Should the port text be empty,
        // url() ends in a colon, which the first use checks for before it goes on.
        port_ = read_file(dir_ / "port");
    }
    ~Redirector() {
        if (pipe_) pclose(pipe_);  // its standard input ends: it stops
        // Comes after pclose has waited for the server to exit, since the server's log lies in
        // this directory.
        fs::remove_all(dir_);
    }
    std::string url() const { return "https://127.0.0.1:" + port_; }
    std::string log() const { return read_file(dir_ / "log"); }

private:
    fs::path dir_;
    FILE* pipe_ = nullptr;
    std::string port_;
};

}  // namespace

// Two redirects with the same status differ only in where they lead, and the rule has to be
// applied to that target. The first must fail with nothing stored; the second must end in a normal
// sign-in.
TEST(ProviderFaults, RedirectsMeetTheAddressRuleBeforeTheyAreFollowed) {
    keyring_clear("alice@ostrel.test");
    // Plain http to a name that is not this computer: refused before any
    // look-up or connection, and nothing is stored.
    {
        // Names under .invalid never resolve, so following the redirect would give a different
        // error from the one compared below. The query stands in the target only; the exact
        // comparison proves that the message quotes the first address and not the target with its
        // key.
        Redirector away(307, "http://provider.invalid:" + std::to_string(closed_port()) + "/api/v1/resolve?k=secret");
        ASSERT_FALSE(away.url().ends_with(":")) << away.log();
        ScopedEnv server("PEVO_SERVER_URL", away.url());
        TempDir dir;
        auto run = run_drive(dir.path / "data", drive_line("main", "add_account",
                                                           {{"email", "alice@ostrel.test"},
                                                            {"password", env("OSTREL_TEST_PASS1")}}));
        ASSERT_EQ(run.exit_status, 0) << run.output;
        ASSERT_EQ(run.answers().size(), 1u) << run.output;
        EXPECT_EQ(run.answers()[0]["error"],
                  json({{"code", "server"},
                        {"message", "error following redirect for url (" + away.url() +
                                        "/api/v1/resolve): the provider service may redirect only to an https "
                                        "address, or to plain http on this computer"}}))
            << run.output;
        // The list may be absent or an empty array; either way no account was kept.
        EXPECT_FALSE(fs::exists(dir.path / "data" / "accounts.json") &&
                     json::parse(read_file(dir.path / "data" / "accounts.json")) != json::array());
        for (auto s : kServices) EXPECT_FALSE(keyring_has(s, "alice@ostrel.test")) << s;
    }
    // Plain http to this computer is followed, the POST kept by a 307.
    {
        Redirector local(307, env("OSTREL_TEST_PROVIDER_URL") + "/api/v1/resolve");
        ScopedEnv server("PEVO_SERVER_URL", local.url());
        TempDir dir;
        auto run = run_drive(dir.path / "data", drive_line("main", "add_account",
                                                           {{"email", "alice@ostrel.test"},
                                                            {"password", env("OSTREL_TEST_PASS1")}}));
        ASSERT_EQ(run.answers().size(), 1u) << run.output;
        // Sign-in can succeed here only if the request reached the provider fake with its body,
        // which a redirect turned into a GET would have lost.
        EXPECT_TRUE(run.answers()[0].contains("ok")) << run.output;
        EXPECT_EQ(json::parse(read_file(dir.path / "data" / "accounts.json")).size(), 1u);
    }
    // The successful sign-in stored a password, which a later test for the same address should not
    // find.
    keyring_clear("alice@ostrel.test");
}

TEST(ProviderFaults, AServiceThatNeverAnswersEndsSignInWithinTheRequestLimit) {
    // Listening, so the connection is made, but never reading or answering.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes the handshake for queued connections without accept() being called, so
    // the client connects and then waits for an answer.
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ScopedEnv silent("PEVO_SERVER_URL", url);

    TempDir dir;
    auto started = std::chrono::steady_clock::now();
    // The 150 s given here exceed the 90 s checked below, so a request that overruns is caught by
    // that check.
    auto run = run_drive(dir.path / "data",
                         drive_line("main", "add_account", {{"email", "alice@ostrel.test"}, {"password", "x"}}),
                         std::nullopt, std::chrono::seconds(150));
    auto took = std::chrono::steady_clock::now() - started;
    // Closed only after the run: doing it earlier would break the connection and end the request
    // at once, so the time limit would not be tested.
    close(fd);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    ASSERT_EQ(run.answers().size(), 1u);
    // The text is the same as for a refused connection: the user is not told which of the two
    // happened.
    EXPECT_EQ(run.answers()[0]["error"],
              json({{"code", "server"}, {"message", "error sending request for url (" + url + "/api/v1/resolve)"}}));
    // The 30 s above the request limit leave room for starting and stopping the driver on a slow
    // machine.
    EXPECT_LT(took, std::chrono::seconds(90)) << "the overall limit of a request is 60 s";
}
