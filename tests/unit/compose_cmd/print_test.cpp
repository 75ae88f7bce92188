// Printing: the print window and its document's life, the scheme's answers,
// where a print window may go, and the print dialog once per window.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "app/print/print.h"
#include "tests/unit/compose_cmd/fake_shell.h"

using namespace ovelta_lib;

namespace {

// Prints through the real command, called from the main window, and then compares two records: the
// documents the application stores and the windows the fake shell was asked for.
class Printing : public compose_test::AppFixture {
protected:
    std::shared_ptr<state::PrintDocuments> docs() { return app_->states.try_get<state::PrintDocuments>(); }
    // Gives each document as "id=html" in one list, so a single comparison shows both which ids
    // are left and what they hold.
    std::vector<std::string> stored() {
        auto d = docs();
        std::lock_guard lock(d->mutex);
        std::vector<std::string> ids;
        for (auto& [id, html] : d->documents) ids.push_back(id + "=" + *html);
        return ids;
    }
    Outcome print(std::string html, std::string title = "Subject") {
        return call("main", "print_document", {{"html", std::move(html)}, {"title", std::move(title)}});
    }
    std::string last_id() {
        std::lock_guard lock(shell_->mutex);
        // Drops the six characters of "print-" from the newest window's label, leaving the
        // document's id. At least one window must have been created, since back() needs an
        // element.
        return shell_->created.back().label.substr(6);
    }
};

}  // namespace

TEST_F(Printing, AWindowPerDocumentAndTheNextPrintTakesTheOldOneAway) {
    // The tab in the title becomes a space and the line break at the end disappears, giving "Re:
    // plans" below.
    ASSERT_EQ(print("<p>one</p>", "Re:\tplans\n"), Outcome::ok(nullptr));
    std::string first = last_id();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
    {
        // The block lets go of the lock before the next print, which has to take the same mutex in
        // create_window and would otherwise wait forever.
        std::lock_guard lock(shell_->mutex);
        const auto& w = shell_->created.back();
        EXPECT_EQ(w.label, "print-" + first);
        EXPECT_EQ(w.page, "ovelta-print://localhost/" + first);
        EXPECT_EQ(w.title, "Re: plans");
        EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}),
                  std::vector<int>({900, 1100, 480, 360}));
        EXPECT_TRUE(w.isolated);
        // These are callbacks; the test asks only whether each one is set.
        EXPECT_TRUE(w.allow_navigation && w.on_loaded && w.on_event);
    }
    EXPECT_EQ(stored(), std::vector<std::string>{first + "=<p>one</p>"});

    ASSERT_EQ(print("<p>two</p>"), Outcome::ok(nullptr));
    std::string second = last_id();
    EXPECT_NE(second, first);
    EXPECT_EQ(stored(), std::vector<std::string>{second + "=<p>two</p>"});
    std::lock_guard lock(shell_->mutex);
    // Exactly one operation is expected, the removal of the first window. Creating windows leaves
    // no entry in ops.
    EXPECT_EQ(shell_->ops, std::vector<std::string>{"destroy print-" + first});
    EXPECT_EQ(shell_->windows, (std::set<std::string>{"main", "print-" + second}));
}

TEST_F(Printing, SixtyFourMegabytesPrintOneByteMoreLeavesEverythingAsItWas) {
    std::string exact(print::kMaxDocumentBytes, 'x');
    // The limit is inclusive: a document of exactly kMaxDocumentBytes prints.
    ASSERT_EQ(print(exact), Outcome::ok(nullptr));
    std::string id = last_id();
    exact += 'x';
    EXPECT_EQ(print(exact), error("printTooLarge", "The message is too large to print"));
    // The refusal comes before the earlier print is cleared away, so its window and its document
    // both survive.
    EXPECT_TRUE(shell_->has_window("print-" + id));
    EXPECT_EQ(docs()->documents.size(), 1u);
}

TEST_F(Printing, AWindowThatCannotBeBuiltTakesItsDocumentAlong) {
    shell_->fail_create = "no display";
    EXPECT_EQ(print("<p>x</p>"), error("app", "no display"));
    // No window exists that could later report Destroyed and so drop the document, so it must
    // already be gone when the command fails.
    EXPECT_TRUE(stored().empty());
}

// The dialog is asked for once, 250 ms after the first finished load; later
// loads (a reload) do not ask again. Closing the window forgets the document.
TEST_F(Printing, TheDialogOnceAfterTheFirstLoadAndTheDocumentGoesWithItsWindow) {
    ASSERT_EQ(print("<p>x</p>"), Outcome::ok(nullptr));
    std::string id = last_id();
    std::function<void()> loaded;
    {
        std::lock_guard lock(shell_->mutex);
        // Copied out under the lock and called without it, because asking for the dialog ends in a
        // shell method that locks the same mutex.
        loaded = shell_->created.back().on_loaded;
    }
    // Taken before the first load, so the measured time cannot come out shorter than the real
    // delay.
    auto started = std::chrono::steady_clock::now();
    loaded();
    loaded();
    auto prints = [&] {
        std::lock_guard lock(shell_->mutex);
        return std::count(shell_->ops.begin(), shell_->ops.end(), "print print-" + id);
    };
    // Looks every 10 ms for up to 10 seconds, so a slow machine still passes and a fast one does
    // not wait.
    while (prints() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    loaded();
    // 400 ms is longer than the 250 ms delay, so a second dialog set off by this last load would
    // have been counted by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(prints(), 1);

    ASSERT_TRUE(shell_->destroy_window("print-" + id));
    // Can be checked at once because the fake runs the Destroyed handler inside destroy_window.
    EXPECT_TRUE(stored().empty());
}

TEST(PrintResponse, TheDocumentWithItsFiveHeadersOrNotFound) {
    state::PrintDocuments docs;
    print::store_print_document(docs, "abc123", "<p>hi</p>");
    auto r = print::print_response("/abc123", &docs);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>hi</p>");
    using H = std::vector<std::pair<std::string, std::string>>;
    // Compared as a list, so order counts too. The policy gives sandbox no exceptions and blocks
    // scripts, while inline styles and images from the web still load.
    EXPECT_EQ(r.headers,
              (H{{"Content-Type", "text/html; charset=utf-8"},
                 {"Content-Security-Policy",
                  "sandbox; default-src 'none'; script-src 'none'; img-src data: https: http:; style-src "
                  "'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Referrer-Policy", "no-referrer"},
                 {"Cache-Control", "no-store"}}));
    EXPECT_EQ(print::print_response("///abc123", &docs).status, 200) << "every leading slash goes";
    EXPECT_EQ(print::print_response("/abc123", &docs).body, "<p>hi</p>") << "served again on a reload";
    // An id has to match exactly: case counts, a part of it is not enough, and a slash at the end
    // is not removed as leading ones are. Escapes are not decoded either: "%31%32" stands for
    // "12", so the last path would otherwise be /abc123.
    for (const char* other : {"/", "", "/ABC123", "/abc12", "/abc123/", "/abc%31%323"}) {
        auto n = print::print_response(other, &docs);
        EXPECT_EQ(n.status, 404) << other;
        EXPECT_EQ(n.body, "not found");
        EXPECT_EQ(n.headers, (H{{"Content-Type", "text/plain; charset=utf-8"}}));
    }
    // A null store is answered like an empty one.
    EXPECT_EQ(print::print_response("/abc123", nullptr).status, 404);
    print::forget_print_document(docs, "abc123");
    // Forgetting an id that was never stored does nothing.
    print::forget_print_document(docs, "unknown");
    EXPECT_EQ(print::print_response("/abc123", &docs).status, 404);
}

TEST(GuardPrintNavigation, OnlyThePageItself) {
    const std::string page = "ovelta-print://localhost/0123456789abcdef0123456789abcdef";
    struct Case {
        std::string address;
        bool allowed;
    };
    // A fragment stays within the same document, so "#top" passes. A query does not, even an empty
    // one after a bare "?". The other refusals change one piece at a time: the last digit of the
    // id from f to e, the host, a port, a user name, a password, or the scheme.
    const Case cases[] = {
        {page, true},
        {page + "#top", true},
        {page + "?x=1", false},
        {page + "?", false},
        {page + "/", false},
        {"ovelta-print://localhost/0123456789abcdef0123456789abcdee", false},
        {"ovelta-print://other/0123456789abcdef0123456789abcdef", false},
        {"ovelta-print://localhost:81/0123456789abcdef0123456789abcdef", false},
        {"ovelta-print://user@localhost/0123456789abcdef0123456789abcdef", false},
        {"ovelta-print://:pw@localhost/0123456789abcdef0123456789abcdef", false},
        {"https://example.com/", false},
        {"ostrel://localhost/index.html", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(print::guard_print_navigation(page, c.address), c.allowed) << c.address;
}
