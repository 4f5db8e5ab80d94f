// The web console's server side: sessions, the live feed's bounds, the chronological list paged
// by position, and the HTTP face (sign-in, cookie, CSRF, headers) on a real loopback port. The
// page itself is tested in a browser by browser_test.py.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "certificate/tls_identity.h"
#include "reports/report_runner.h"
#include "testing/service_fixture.h"
#include "web_console/console_sessions.h"
#include "web_console/live_feed.h"
#include "web_console/web_console.h"

namespace nimbrel::service::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Time the test moves by hand: ticks are atomic because the session clock lambda reads them while
// the test thread advances them.
struct TFakeTime {
    std::atomic<std::chrono::steady_clock::rep> Ticks{0};
    // Counts from the steady clock's epoch, so only the differences between readings mean anything
    // to the sessions.
    std::chrono::steady_clock::time_point Now() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(Ticks.load()));
    }
    // Adds By in steady_clock ticks; no real time passes.
    void Advance(std::chrono::steady_clock::duration By) { Ticks += By.count(); }
};

TEST(ConsoleSessions, EndAfterIdleTimeLifetimeOrSignOut) {
    TFakeTime time;
    TConsoleSessions sessions([&] { return time.Now(); });
    const auto first = sessions.Begin();
    // A session token is 64 characters, and the CSRF token is a separate value that does not open
    // a session.
    EXPECT_EQ(first.Token.size(), 64u);
    EXPECT_NE(first.Token, first.Csrf);
    ASSERT_TRUE(sessions.Find(first.Token));
    EXPECT_EQ(sessions.Find(first.Token)->Csrf, first.Csrf);
    EXPECT_FALSE(sessions.Find(""));
    EXPECT_FALSE(sessions.Find(first.Csrf));  // the CSRF token is no session token

    // Used within the idle time, it lives on, but not past its lifetime.
    for (auto used = 0min; used < TConsoleSessions::kLifetime - 20min; used += 20min) {
        // Each Find comes 20 minutes after the last use, so as long as kIdle exceeds 20 minutes
        // only the session's total age can end it. If kLifetime were 60 minutes, two steps would
        // reach 40 minutes, and the 25-minute step below would then reach 65 minutes, past the
        // lifetime.
        time.Advance(20min);
        ASSERT_TRUE(sessions.Find(first.Token)) << used.count();
    }
    time.Advance(25min);
    EXPECT_FALSE(sessions.Find(first.Token));

    const auto idle = sessions.Begin();
    // Exactly kIdle without use is already too long, so the idle limit is inclusive.
    time.Advance(TConsoleSessions::kIdle);
    EXPECT_FALSE(sessions.Find(idle.Token));

    const auto signedOut = sessions.Begin();
    // End drops the session at once, whatever time remains.
    sessions.End(signedOut.Token);
    EXPECT_FALSE(sessions.Find(signedOut.Token));
}

TEST(ConsoleSessions, ManySignInsEndTheSessionUsedLongestAgo) {
    TFakeTime time;
    TConsoleSessions sessions([&] { return time.Now(); });
    // The first session is begun first, so it starts as the one used longest ago.
    const auto kept = sessions.Begin();
    time.Advance(1s);
    // The second session is begun one second later and becomes the next-oldest.
    const auto dropped = sessions.Begin();
    for (std::size_t i = 2; i < TConsoleSessions::kMaxSessions; ++i) {
        time.Advance(1s);
        sessions.Begin();
    }
    time.Advance(1s);
    // A successful Find counts as use, so kept becomes the newest and dropped becomes the session
    // used longest ago.
    ASSERT_TRUE(sessions.Find(kept.Token));  // now the most recently used
    // One sign-in beyond kMaxSessions evicts the least recently used session (dropped), so the
    // count stays at the cap.
    sessions.Begin();
    EXPECT_EQ(sessions.Count(), TConsoleSessions::kMaxSessions);
    EXPECT_TRUE(sessions.Find(kept.Token));
    EXPECT_FALSE(sessions.Find(dropped.Token));
}

// Builds Count writes with paths /d/fFrom, /d/fFrom+1, and so on, and with strictly rising times
// 45000 + i/1e5; for example, Records(12, 25) covers /d/f12 to /d/f36.
std::vector<TOperationRecord> Records(int From, int Count) {
    std::vector<TOperationRecord> records;
    for (int i = From; i < From + Count; ++i) {
        records.push_back(Operation("/d/f" + std::to_string(i), okWrite, 45000 + i / 1e5));
    }
    return records;
}

TEST(LiveFeed, AWatcherThatFallsBehindKeepsTheNewestAndIsToldHowManyItMissed) {
    // Per the checks below, this feed keeps at most 10 records per watcher and allows 2 watchers.
    TLiveFeed feed(10, 2);
    auto slow = feed.Watch();
    auto fast = feed.Watch();
    ASSERT_TRUE(slow && fast);
    EXPECT_EQ(feed.Watch(), nullptr);  // bounded number of watchers

    // Both watchers receive each published batch; fast takes its 4 right away.
    feed.Publish(Records(0, 4));
    auto take = fast->Take(0ms);
    EXPECT_EQ(take.Records.size(), 4u);
    EXPECT_EQ(take.Missed, 0u);

    // Slow has taken nothing, so it now holds 4 + 8 = 12 records.
    feed.Publish(Records(4, 8));    // slow now holds 12 > 10
    feed.Publish(Records(12, 25));  // a batch larger than the bound
    take = slow->Take(0ms);
    // Slow was offered 4 + 8 + 25 = 37 records, keeps the newest 10 (/d/f27 to /d/f36), and
    // reports the other 27 as missed.
    EXPECT_EQ(take.Missed, 27u);
    ASSERT_EQ(take.Records.size(), 10u);
    EXPECT_EQ(take.Records.front().Path, "/d/f27");
    EXPECT_EQ(take.Records.back().Path, "/d/f36");
    take = fast->Take(0ms);
    // Fast has received 8 + 25 = 33 records since its last take; however many it kept, kept plus
    // missed must add up to 33.
    EXPECT_EQ(take.Missed + take.Records.size(), 33u);

    // A released watcher frees its place; a close wakes a waiting one at once.
    slow.reset();
    // Releasing slow's handle frees its place, so a second watcher fits again.
    auto again = feed.Watch();
    ASSERT_TRUE(again);
    // Closes the feed after 20 ms while the take below is waiting with a 10-second limit.
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        feed.Close();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(again->Take(10s).Closed);
    // Returning well under the timeout shows that Close woke the waiting take rather than the wait
    // running out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    closer.join();
}

class WebConsoleTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The fixture's server is started already: a second one on the same parts carries the
        // console, as nimbreld's does.
        THttpOptions options;
        // Port 0 lets the system pick a free port; Port() reports which one was chosen.
        options.Port = 0;
        options.Journal = nullptr;
        FConsoleHttp = std::make_unique<THttpServer>(
            *FService, [this] { return FSettings->Password(); }, *FLog, options);
        FConsole = std::make_unique<TWebConsole>(*FConsoleHttp, *FService, *FStore, FClock, *FLog,
                                                 [this] { return FTime.Now(); });
        FConsoleHttp->Start();
        FClient = std::make_unique<httplib::Client>("127.0.0.1", FConsoleHttp->Port());
    }
    // The console's live views are closed before the server is destroyed, because the server waits
    // for them. The server goes before the console, so no request can reach a console that is
    // already gone.
    void TearDown() override {
        FClient.reset();
        if (FConsole) {
            FConsole->Close();
        }
        FConsoleHttp.reset();
        FConsole.reset();
        ServiceTest::TearDown();
    }

    // Signs in; the cookie header to send and the CSRF token.
    std::pair<std::string, std::string> SignIn() {
        auto reply = FClient->Post("/console/api/session", json{{"password", kPassword}}.dump(),
                                   "application/json");
        EXPECT_EQ(reply->status, 200);
        const std::string cookie = reply->get_header_value("Set-Cookie");
        // The part of Set-Cookie before the first ';' is the name=value pair a browser would send
        // back; the attributes are dropped.
        return {cookie.substr(0, cookie.find(';')), json::parse(reply->body)["csrf"]};
    }

    TFakeTime FTime;
    std::unique_ptr<THttpServer> FConsoleHttp;
    std::unique_ptr<TWebConsole> FConsole;
    std::unique_ptr<httplib::Client> FClient;
};

void ExpectSecurityHeaders(const httplib::Result& Reply, const std::string& What) {
    ASSERT_TRUE(Reply) << What;
    const std::string policy = Reply->get_header_value("Content-Security-Policy");
    // The page's script must come from the console itself, and inline script must not be allowed.
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << What;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << What;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << What;
    EXPECT_EQ(Reply->get_header_value("X-Frame-Options"), "DENY") << What;
    EXPECT_EQ(Reply->get_header_value("Cache-Control"), "no-store") << What;
    EXPECT_EQ(Reply->get_header_value("X-Content-Type-Options"), "nosniff") << What;
}

// Covers each kind of response: the page, a static file, a missing file, an API call signed out,
// one signed in, and one that fails. Every one of them must carry the headers.
TEST_F(WebConsoleTest, EveryResponseCarriesTheSecurityHeaders) {
    const auto [cookie, csrf] = SignIn();
    const httplib::Headers session{{"Cookie", cookie}};
    ExpectSecurityHeaders(FClient->Get("/"), "page");
    ExpectSecurityHeaders(FClient->Get("/console/app.js"), "script");
    ExpectSecurityHeaders(FClient->Get("/console/missing.js"), "missing file");
    ExpectSecurityHeaders(FClient->Get("/console/api/files"), "signed out");
    ExpectSecurityHeaders(FClient->Get("/console/api/files", session), "signed in");
    // An unknown parent ID is a failing request, which must still carry the headers.
    ExpectSecurityHeaders(FClient->Get("/console/api/files?parent=999", session), "error");
    EXPECT_EQ(FClient->Get("/console/missing.js")->status, 404);
    EXPECT_EQ(FClient->Get("/console/api/files?parent=999", session)->status, 400);
    // The page loads no inline script: its one script is a module file of the console.
    const std::string page = FClient->Get("/")->body;
    EXPECT_NE(page.find("<script type=\"module\" src=\"/console/app.js\"></script>"),
              std::string::npos);
    // A bare script tag would be inline script, which the policy would block.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(FClient->Get("/console/app.js")->get_header_value("Content-Type"),
              "text/javascript; charset=utf-8");
}

TEST_F(WebConsoleTest, SignInSetsAStrictHttpOnlyCookieAndChangesNeedTheCsrfToken) {
    auto wrong = FClient->Post("/console/api/session", json{{"password", "guess"}}.dump(),
                               "application/json");
    EXPECT_EQ(wrong->status, 401);
    // A failed sign-in sets no cookie.
    EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());
    // Counted and slowed down as the protocol's failures are.
    TCommonLogList log;
    FStore->GetLog(log);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const TCommonLogItem* Item) {
        // The exact text and its "in a row" count show that the console feeds the same failure
        // counter as the protocol.
        return Item->Msg() == "Failed authentication from 127.0.0.1 (1 in a row)";
    }));
    // A form of another site cannot sign in: the body must be JSON.
    EXPECT_EQ(
        FClient
            ->Post("/console/api/session", "password=secret", "application/x-www-form-urlencoded")
            ->status,
        415);

    auto right = FClient->Post("/console/api/session", json{{"password", kPassword}}.dump(),
                               "application/json");
    ASSERT_EQ(right->status, 200);
    const std::string setCookie = right->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos) << setCookie;
    // On plain HTTP the cookie has no Secure attribute, or the browser would never send it back.
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "plain HTTP: " << setCookie;
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    const std::string csrf = json::parse(right->body)["csrf"];

    // The page learns the token from the session (a cross-site page cannot read it).
    auto session = FClient->Get("/console/api/session", {{"Cookie", cookie}});
    // Reading the session again returns the same CSRF token the sign-in gave.
    EXPECT_EQ(json::parse(session->body)["csrf"], csrf);

    for (const auto& [header, why] : std::vector<std::pair<std::string, std::string>>{
             {"", "no token"}, {std::string(csrf.size(), '0'), "another token"}}) {
        httplib::Headers headers{{"Cookie", cookie}};
        if (!header.empty()) {
            headers.emplace("X-CSRF-Token", header);
        }
        EXPECT_EQ(FClient->Post("/console/api/signout", headers, "{}", "application/json")->status,
                  403)
            << why;
    }
    // A plain read needs only the cookie, not the CSRF token.
    EXPECT_EQ(FClient->Get("/console/api/files", {{"Cookie", cookie}})->status, 200);
    auto out = FClient->Post("/console/api/signout", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}},
                             "{}", "application/json");
    EXPECT_EQ(out->status, 200);
    // Max-Age=0 tells the browser to drop its cookie.
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    // The session has also ended on the server, so the old cookie is refused even if it is sent
    // again.
    EXPECT_EQ(FClient->Get("/console/api/files", {{"Cookie", cookie}})->status, 401);
}

// Over TLS the session cookie is Secure too, so the browser never sends it in clear.
TEST_F(WebConsoleTest, OnTlsTheSessionCookieIsSecure) {
    THttpOptions options;
    options.Port = 0;
    options.Journal = nullptr;
    // A self-signed identity for localhost is enough here, since the client below does not verify
    // it.
    options.Tls = std::make_shared<TTlsIdentity>(MakeSelfSignedIdentity({"localhost"}, {}));
    THttpServer https(
        *FService, [this] { return FSettings->Password(); }, *FLog, options);
    // This console uses the default steady clock, because this test needs no time control.
    TWebConsole console(https, *FService, *FStore, FClock, *FLog);
    https.Start();
    httplib::SSLClient client("127.0.0.1", https.Port());
    client.enable_server_certificate_verification(false);
    auto reply = client.Post("/console/api/session", json{{"password", kPassword}}.dump(),
                             "application/json");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
    // The live views are closed before the server stops, as the header requires.
    console.Close();
    https.Stop();
}

TEST_F(WebConsoleTest, AnIdleSessionEnds) {
    const auto [cookie, csrf] = SignIn();
    // One second inside the idle time the session still works, and this request counts as a fresh
    // use.
    FTime.Advance(TConsoleSessions::kIdle - 1s);
    EXPECT_EQ(FClient->Get("/console/api/log", {{"Cookie", cookie}})->status, 200);
    // A full kIdle from that last use reaches the inclusive limit, so the session has ended.
    FTime.Advance(TConsoleSessions::kIdle);
    EXPECT_EQ(FClient->Get("/console/api/log", {{"Cookie", cookie}})->status, 401);
}

TEST_F(WebConsoleTest, TheListsAnswerWhatTheProtocolAnswersAndExportThroughTheCsvWriter) {
    // Three operations under /srv; the tree is then walked from the root, to srv, to its two
    // files.
    Record({Operation("/srv/a.txt", okCreate, 45000.1, std::uint32_t{0}),
            Operation("/srv/a.txt", okWrite, 45000.2, std::uint64_t{5000}, "bob", "/bin/sh"),
            Operation("/srv/<b>.txt", okDelete, 45000.3)});
    const auto [cookie, csrf] = SignIn();
    const httplib::Headers session{{"Cookie", cookie}};
    auto top = json::parse(FClient->Get("/console/api/files", session)->body)["rows"];
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]["name"], "/");
    const auto srv = json::parse(
        FClient
            ->Get("/console/api/files?parent=" + std::to_string(top[0]["id"].get<int>()), session)
            ->body)["rows"];
    ASSERT_EQ(srv.size(), 1u);
    const auto files = json::parse(
        FClient
            ->Get("/console/api/files?parent=" + std::to_string(srv[0]["id"].get<int>()), session)
            ->body)["rows"];
    ASSERT_EQ(files.size(), 2u);
    // Does not assume the order of the two children; it picks a.txt by name.
    const int a =
        files[0]["name"] == "a.txt" ? files[0]["id"].get<int>() : files[1]["id"].get<int>();
    // With this kind filter only the one write of a.txt comes back, carrying its size, user and
    // process.
    const auto events =
        json::parse(FClient->Get("/console/api/events?id=" + std::to_string(a) + "&kind=3", session)
                        ->body)["rows"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kindName"], "Write");
    EXPECT_EQ(events[0]["details"], "5000 bytes");
    EXPECT_EQ(events[0]["user"], "bob");
    EXPECT_EQ(events[0]["process"], "/bin/sh");

    // %3C* decodes to "<*"; the match comes back with its "<" unchanged.
    const auto found =
        json::parse(FClient->Get("/console/api/find?pattern=%3C*", session)->body)["rows"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["name"], "/srv/<b>.txt");

    // The export uses the same kind filter as the event list above, so the Create row is left out.
    auto csv = FClient->Get("/console/api/export.csv?kind=3", session);
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv");
    EXPECT_NE(csv->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    // The CSV begins with a quoted header row.
    EXPECT_NE(csv->body.find("\"Time\""), std::string::npos) << csv->body;
    EXPECT_NE(csv->body.find("/srv/a.txt,Write,\"5000 bytes\",bob,/bin/sh"), std::string::npos)
        << csv->body;
    EXPECT_EQ(csv->body.find("Create"), std::string::npos) << csv->body;

    // A value that is not a number is refused with 400 rather than read as zero.
    EXPECT_EQ(FClient->Get("/console/api/events?id=abc", session)->status, 400);
    EXPECT_EQ(FClient->Get("/console/api/chronological?since=decade", session)->status, 400);
}

// Pages by position give exactly the offset pages, in both directions and with a filter, also
// where operations share one time (the ID orders them).
TEST_F(WebConsoleTest, ChronologicalPagesByPositionMatchThePagesByOffset) {
    std::vector<TOperationRecord> records;
    for (int i = 0; i < 95; ++i) {
        // Four operations in a row share one time ((i / 4) uses integer division): i = 0 to 3 all
        // get 45000, and i = 4 to 7 get 45000.0001. This is why the position key needs the ID to
        // break ties.
        records.push_back(Operation("/p/f" + std::to_string(i % 7), i % 3 == 0 ? okRead : okWrite,
                                    45000 + (i / 4) / 1e4));
    }
    Record(records);
    // Runs once without a filter and once with a kind filter.
    for (const TOperKind kind : {okNone, okWrite}) {
        TFilterItem filter;
        filter.SetKind(kind);
        TChronologicalList all;
        // A single offset query with limit 1000 holds all 95 rows and serves as the reference
        // order.
        FStore->Chronological(1000, 0, filter, all);
        std::vector<std::uint64_t> expected;
        for (const auto* row : all) {
            expected.push_back(row->ID());
        }
        std::vector<std::uint64_t> forward;
        std::optional<TChronologicalKey> key;
        for (;;) {
            TChronologicalList page;
            // A null key asks for the first page in that direction.
            ASSERT_TRUE(FStore->ChronologicalPage(key ? &*key : nullptr, false, 10, filter, page));
            for (const auto* row : page) {
                forward.push_back(row->ID());
            }
            // A short page is the last one; 95 unfiltered rows give nine full pages and then 5
            // rows. With an exact multiple of 10, a final empty page ends the loop instead.
            if (page.Count() < 10) {
                break;
            }
            // The next page starts after the last row of this one.
            key = TChronologicalKey{page[9]->TimeStamp(), page[9]->ID()};
        }
        EXPECT_EQ(forward, expected) << kind;
        std::vector<std::uint64_t> backward;
        key.reset();
        for (;;) {
            TChronologicalList page;
            ASSERT_TRUE(FStore->ChronologicalPage(key ? &*key : nullptr, true, 10, filter, page));
            // The pages arrive from the end backward, but each lists its rows oldest first.
            // Inserting each page at the front therefore rebuilds the full ascending order.
            backward.insert(backward.begin(), page.Count(), 0);
            for (int i = 0; i < page.Count(); ++i) {
                backward[static_cast<std::size_t>(i)] = page[i]->ID();
            }
            if (page.Count() < 10) {
                break;
            }
            // Going backward, the next page comes before this page's oldest row.
            key = TChronologicalKey{page[0]->TimeStamp(), page[0]->ID()};
        }
        EXPECT_EQ(backward, expected) << kind;
    }
    // Through the console: the last page, and "more" only where there is more.
    const auto [cookie, csrf] = SignIn();
    auto last = json::parse(
        FClient->Get("/console/api/chronological?from=end&limit=10", {{"Cookie", cookie}})->body);
    ASSERT_EQ(last["rows"].size(), 10u);
    // With 95 rows, the last 10 leave more before them.
    EXPECT_TRUE(last["more"]);
    const auto& lastRow = last["rows"][9];
    auto beyond = json::parse(
        FClient
            ->Get("/console/api/chronological?from=after&limit=10&t=" + lastRow["key"]["t"].dump() +
                      "&id=" + lastRow["key"]["id"].dump(),
                  {{"Cookie", cookie}})
            ->body);
    // Nothing follows the last row, and more is false.
    EXPECT_TRUE(beyond["rows"].empty());
    EXPECT_FALSE(beyond["more"]);
}

}  // namespace
}  // namespace nimbrel::service::testing
