// What the scheduler makes of a pass's outcomes: the "mail-event" payloads
// and their order, the way back from command codes to core kinds, and the
// tick arithmetic.
#include <gtest/gtest.h>

#include "app/base/command_error.h"
#include "app/sync/scheduler.h"

using namespace ovelta_lib;
using namespace pevo_core::schedule;
using nlohmann::ordered_json;

namespace {

SentOutcome sent(std::string subject, std::optional<std::string> sent_folder = "Sent") {
    return SentOutcome{std::move(subject), {}, "Drafts", std::move(sent_folder)};
}

std::vector<std::string> dumped(const std::vector<ordered_json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.dump());
    return out;
}

}  // namespace

TEST(ScheduleEvents, FoldersOnceInOrderThenOneNoticePerOutcome) {
    const std::string drafts = R"({"accountId":"a1","folder":"Drafts","type":"folderChanged"})";
    const std::string sent_folder = R"({"accountId":"a1","folder":"Sent","type":"folderChanged"})";
    EXPECT_EQ(dumped(schedule::sending_events("a1", {sent("One")})),
              (std::vector<std::string>{drafts, sent_folder, R"({"accountId":"a1","subject":"One","type":"scheduledSent"})"}));
    EXPECT_EQ(dumped(schedule::sending_events("a1", {sent("One"), sent("")})),
              (std::vector<std::string>{drafts, sent_folder, R"({"accountId":"a1","subject":"One","type":"scheduledSent"})",
                                        R"({"accountId":"a1","subject":"","type":"scheduledSent"})"}));

    FailedOutcome restored{pevo_core::smtp_error("permanent error (550): no"), "Two", "Drafts", true};
    FailedOutcome kept{pevo_core::tls_connect_error("no STARTTLS"), "Three", "Drafts", false};
    EXPECT_EQ(dumped(schedule::sending_events("a1", {restored})),
              (std::vector<std::string>{
                  drafts,
                  R"({"accountId":"a1","error":"smtp","message":"permanent error (550): no","subject":"Two","type":"scheduledFailed"})"}));
    EXPECT_EQ(dumped(schedule::sending_events("a1", {kept})),
              (std::vector<std::string>{
                  R"({"accountId":"a1","error":"tls","message":"no STARTTLS","subject":"Three","type":"scheduledFailed"})"}));
    // Without a Sent folder only Drafts is announced; a restored failure after it adds nothing.
    EXPECT_EQ(schedule::sending_events("a1", {sent("Four", std::nullopt), restored}).size(), 3u);
    EXPECT_TRUE(schedule::sending_events("a1", {}).empty());
}

TEST(ScheduleEvents, CommandCodesGoBackToCoreKinds) {
    using pevo_core::ErrorKind;
    const std::vector<std::pair<std::string, ErrorKind>> table = {
        {"auth", ErrorKind::Auth},         {"tls", ErrorKind::Tls},         {"network", ErrorKind::Network},
        {"notFound", ErrorKind::NotFound}, {"smtp", ErrorKind::Smtp},       {"parse", ErrorKind::Parse},
        {"keychain", ErrorKind::Protocol}, {"io", ErrorKind::Protocol},     {"keywordsFull", ErrorKind::Protocol},
        {"protocol", ErrorKind::Protocol}, {"Auth", ErrorKind::Protocol},
    };
    for (const auto& [code, kind] : table) {
        auto e = core_error_from_command(CommandError{code, "the text"});
        EXPECT_EQ(e.kind(), kind) << code;
        EXPECT_EQ(e.text(), "the text");
    }
}

TEST(ScheduleTicks, AMissedTickIsTakenAtOnceAndTheNextComesAPeriodLater) {
    using namespace std::chrono;
    const steady_clock::time_point t0{};
    const milliseconds period = 60s;
    // On time: the cadence keeps to the deadlines.
    EXPECT_EQ(schedule::next_tick(t0, t0 + 5ms, period), t0 + 60s);
    // A pass of 150 s: the tick due at 60 s is taken at 150 s, the next is due at 210 s.
    steady_clock::time_point second = schedule::next_tick(t0, t0, period);
    EXPECT_EQ(second, t0 + 60s);
    EXPECT_EQ(schedule::next_tick(second, t0 + 150s, period), t0 + 210s);
}
