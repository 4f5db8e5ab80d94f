// Reports on the clock the test moves: written and mailed when due, not before; retention; mail
// through libcurl to a local SMTP sink.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "daemon/housekeeping.h"
#include "http_client/gui_http_client.h"
#include "mail/curl_mailer.h"
#include "testing/service_fixture.h"
#include "testing/smtp_sink.h"
#include "types/soft_exception.h"

namespace nimbrel::service::testing {
namespace {

// TDateTime counts days here, as the daily report due at start + 1 + kHour and the retention cases
// in days rely on, so an hour is 1/24.
constexpr TDateTime kHour = 1.0 / 24;

class ScheduledReports : public ServiceTest {
  protected:
    // Sends the service's mail through the libcurl mailer to the SMTP sink's loopback port.
    // Housekeeping is built after the settings are stored, over the fixture's clock, so each Tick
    // sees the time the test sets.
    void SetUp() override {
        ServiceTest::SetUp();
        FMailer.Forward = &FCurl;
        TCommonSettings settings = FSettings->Get();
        settings.Email().SetEnabled(true);
        settings.Email().SetServName("127.0.0.1:" + std::to_string(FSink.Port()));
        settings.Email().SetFromAddr("nimbreld@example.org");
        settings.Email().SetFromName("Monitor");
        FSettings->Set(settings);
        FHousekeeping =
            std::make_unique<THousekeeping>(*FStore, *FSettings, *FReports, *FLog, FClock);
    }

    // Every report is named "Activity" and is CSV unless Format says otherwise; the ID the store
    // returns is what the viewer's commands address.
    std::uint64_t AddReport(TReportFrequency Frequency, TReportTargetType Type,
                            const std::string& Target, TReportFileFormat Format = ffCSV) {
        TCommonReportItem report;
        report.SetName("Activity");
        report.SetFrequency(Frequency);
        report.SetTargetType(Type);
        report.SetTargetValue(Target);
        report.SetFileFormat(Format);
        return FStore->AddReport(report);
    }

    // A file that does not exist reads as an empty string, so the finds on it fail as
    // expectations.
    std::string Read(const std::string& Path) {
        std::ifstream file(Path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    TSmtpSink FSink;
    TCurlMailer FCurl;
    std::unique_ptr<THousekeeping> FHousekeeping;
};

TEST_F(ScheduledReports, AFileReportIsWrittenWhenItsPeriodEnds) {
    const TDateTime start = FClock.Now();
    const std::string target = FStateDir + "/hourly.html";
    AddReport(rfHourly, ttFile, target, ffHTML);
    // The first tick only starts the hourly period; nothing recorded before it belongs to the
    // report.
    FHousekeeping->Tick();  // the first period starts
    // The second operation is two hours before start, outside the period, so the report must leave
    // it out.
    Record({Operation("/srv/a.txt", okWrite, start + 0.25 * kHour, std::uint64_t{5000}),
            Operation("/srv/old.txt", okWrite, start - 2 * kHour, std::uint64_t{1})});
    // At 0.9 hours the period has not ended, so no file may exist yet.
    FClock.Set(start + 0.9 * kHour);
    FHousekeeping->Tick();
    EXPECT_FALSE(std::filesystem::exists(target));
    // 1e-6 days (about 0.09 s) past the hour puts the clock just beyond the period's end.
    FClock.Set(start + 1.0 * kHour + 1e-6);
    FHousekeeping->Tick();
    const std::string html = Read(target);
    EXPECT_NE(html.find("/srv/a.txt"), std::string::npos) << html;
    EXPECT_NE(html.find("5000 bytes"), std::string::npos) << html;
    EXPECT_EQ(html.find("/srv/old.txt"), std::string::npos) << html;
    // Not again until the next period ends.
    std::filesystem::remove(target);
    // Half an hour into the second period it is not over until 2 hours, so nothing is written
    // again.
    FClock.Set(start + 1.5 * kHour);
    FHousekeeping->Tick();
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ScheduledReports, AnUnwritableTargetFailsWithTheReasonInTheLogAndTheViewer) {
    const std::string target = FStateDir + "/no-such-directory/r.csv";
    const std::uint64_t id = AddReport(rfDaily, ttFile, target);
    TGUIHttpClient client;
    client.SetHostName("localhost");
    client.SetPort(FHttp->Port());
    client.SetPassword(kPassword);
    // The writer writes to target plus ".part", so the reason names that path and its missing
    // directory.
    const std::string reason = "Cannot write " + target + ".part: No such file or directory";
    try {
        // Running the report from the viewer returns the failure to the client as an
        // ESoftException carrying the same reason.
        client.SendCommand(XmlRunReport, {{"id", id}});
        FAIL() << "the report was written";
    } catch (const ESoftException& e) {
        EXPECT_EQ(std::string(e.what()), reason);
    }
    client.Disconnect();
    TCommonLogList log;
    FStore->GetLog(log);
    ASSERT_GE(log.Count(), 1);
    // The failure is the newest log entry, prefixed with the report's name.
    EXPECT_EQ(log[log.Count() - 1]->Msg(), "Report \"Activity\" failed: " + reason);
    EXPECT_EQ(log[log.Count() - 1]->Severity(), isError);
}

TEST_F(ScheduledReports, AMailedReportReachesTheServerWithItsAttachment) {
    const TDateTime start = FClock.Now();
    AddReport(rfDaily, ttEmail, "ops@example.org");
    FHousekeeping->Tick();
    Record({Operation("/srv/a.txt", okDelete, start + kHour)});
    // A day and an hour after start is past the end of the first daily period.
    FClock.Set(start + 1 + kHour);
    FHousekeeping->Tick();
    const auto mails = FSink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    // The SMTP envelope holds bare addresses in angle brackets, and the From header adds the
    // display name.
    EXPECT_EQ(mails[0].To, std::vector<std::string>{"<ops@example.org>"});
    EXPECT_EQ(mails[0].From, "<nimbreld@example.org>");
    EXPECT_NE(mails[0].Data.find("Subject: Report Activity"), std::string::npos);
    EXPECT_NE(mails[0].Data.find("From: \"Monitor\" <nimbreld@example.org>"), std::string::npos);
    // The attachment is named report.csv, from the format's extension.
    EXPECT_NE(mails[0].Data.find("filename=\"report.csv\""), std::string::npos) << mails[0].Data;
}

TEST_F(ScheduledReports, TheViewersTestMailGoesThroughSmtp) {
    TGUIHttpClient client;
    client.SetPort(FHttp->Port());
    client.SetHostName("localhost");
    client.SetPassword(kPassword);
    TEmailSettings mail = FSettings->Get().Email();
    // "item" carries the mail settings to test and "id" the recipient; the display name is not in
    // the envelope.
    client.SendCommand(XmlEmailTest, {{"item", mail}, {"id", "Admin <admin@example.org>"}});
    ASSERT_EQ(FSink.Mails().size(), 1u);
    EXPECT_EQ(FSink.Mails()[0].To, std::vector<std::string>{"<admin@example.org>"});

    // A server that is not there, and an address that would smuggle a header: both fail with a
    // message, and the service goes on.
    mail.SetServName("127.0.0.1:1");
    // Nothing listens on port 1, so the send fails and the client gets an ESoftException.
    EXPECT_THROW(client.SendCommand(XmlEmailTest, {{"item", mail}, {"id", "a@example.org"}}),
                 ESoftException);
    // The settings are reset so that the second failure comes from the address alone.
    mail = FSettings->Get().Email();
    EXPECT_THROW(
        client.SendCommand(XmlEmailTest, {{"item", mail}, {"id", "a@example.org\r\nBcc: x@evil"}}),
        ESoftException);
    // Neither failed send reached the sink; only the first mail is there.
    EXPECT_EQ(FSink.Mails().size(), 1u);
    client.Disconnect();
}

TEST_F(ScheduledReports, RetentionAsTheSettingsSay) {
    const TDateTime now = FClock.Now();
    // Operations ten days, three days and one hour old.
    Record({Operation("/a", okWrite, now - 10, std::uint64_t{1}),
            Operation("/a", okWrite, now - 3, std::uint64_t{1}),
            Operation("/a", okWrite, now - kHour, std::uint64_t{1})});
    TCommonSettings settings = FSettings->Get();
    settings.SetDBKeepRecords(krIndefinitely);
    FSettings->Set(settings);
    FHousekeeping->Tick();
    // Keeping indefinitely deletes nothing.
    EXPECT_EQ(FStore->OperationCount(), 3u);
    settings.SetDBKeepRecords(krOneWeek);
    FSettings->Set(settings);
    FHousekeeping->Tick();
    // One week removes the ten-day-old operation only.
    EXPECT_EQ(FStore->OperationCount(), 2u);
    settings.SetDBKeepRecords(krOneDay);
    FSettings->Set(settings);
    FHousekeeping->Tick();
    // One day then removes the three-day-old one, leaving the hour-old one.
    EXPECT_EQ(FStore->OperationCount(), 1u);
}

}  // namespace
}  // namespace nimbrel::service::testing
