// The server side of the envelope: bad requests become status 0 with a reason, parameters reach
// the server as the client wrote them.
#include "server/monitoring_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "http_comm/cmd_reader.h"
#include "http_comm/cmd_writer.h"
#include "http_comm/command_params.h"
#include "rtl/memory_stream.h"
#include "types/soft_exception.h"

namespace nimbrel {
namespace {

// Each handler that the tests drive stores the argument it received in a public field, so a test
// can read back what the envelope delivered; GetFiles raises for parent 99 to show how a server
// error travels back.
class TRecordingServer : public IMonitoringServer {
  public:
    void GetSettings(TCommonSettings& Settings) override { Settings.SetVersionString("v"); }
    void SetSettings(const TCommonSettings& Settings) override {
        Password = Settings.UserPassword();
    }
    void EmailTest(const TEmailSettings& Settings, const std::string& Address) override {
        MailHost = Settings.ServHost();
        MailAddress = Address;
    }
    void EraseLog() override {}
    void GetLog(TCommonLogList&) override {}
    void GetFiles(std::uint64_t ParentID, TFileTreeList& Files) override {
        if (ParentID == 99) {
            throw std::runtime_error("Unknown file node 99");
        }
        auto* item = Files.Add(new TFileTreeItem);
        item->SetName("child of " + std::to_string(ParentID));
    }
    void GetEvents(std::uint64_t, const TFilterItem& Filter, TFileOperList&) override {
        Kind = Filter.Kind();
    }
    void GetUsers(TIdentifiedNameDict<std::uint64_t>&) override {}
    void GetProcs(TIdentifiedNameDict<std::uint64_t>&) override {}
    void GetCurrProcs(TIdentifiedNameDict<std::uint32_t>&) override {}
    void FindFile(const std::string& Pattern, TFileTreeList&) override { this->Pattern = Pattern; }
    void PurgeDatabase() override {}
    void GetChronological(std::int32_t Limit, std::int32_t Offset, const TFilterItem&,
                          TChronologicalList&) override {
        this->Limit = Limit;
        this->Offset = Offset;
    }
    void GetReports(TCommonReportList&) override {}
    void AddReport(const TCommonReportItem& Report) override { ReportName = Report.Name(); }
    void ModReport(const TCommonReportItem&) override {}
    void DelReport(std::uint64_t) override {}
    void RunReport(std::uint64_t) override {}

    // Limit and Offset start at -1 so that a handler that was never reached differs from one that
    // received 0.
    std::string Password, MailHost, MailAddress, Pattern, ReportName;
    TOperKind Kind = okNone;
    std::int32_t Limit = -1, Offset = -1;
};

// Builds the request with BuildCommandRequest and returns the bytes that the writer put into the
// memory stream.
std::string Request(TXMLCommand Command, std::initializer_list<TCommandParam> Params) {
    TMemoryStream stream;
    TCMDWriter writer(stream);
    BuildCommandRequest(writer, Command,
                        std::span<const TCommandParam>(Params.begin(), Params.size()));
    writer.SaveToStream();
    return std::string(stream.Bytes());
}

struct TReply {
    bool Status;
    std::string Message;
    std::string Document;
};

// Passes the document to AnswerCommandDocument and reads the status back with TCMDReader; the raw
// reply is kept so that tests can search it for elements.
TReply Answer(IMonitoringServer& Server, std::string_view Document) {
    TReply reply{false, "", AnswerCommandDocument(Server, Document)};
    TMemoryStream stream(reply.Document);
    TCMDReader reader(stream);
    reader.LoadFromStream();
    reply.Status = reader.Status();
    reply.Message = reader.StatusMessage();
    return reply;
}

TEST(MonitoringServer, BadRequestsAreFailuresWithAReason) {
    TRecordingServer server;
    struct Case {
        const char* what;
        std::string document;
    };
    // Each case breaks the request at a different stage: parsing, the root element, a missing
    // command, an unknown command name, and a parameter that cannot be read as its type.
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "<root><command>XmlGetFiles"},
        {"wrong root", "<other/>"},
        {"no command", "<root><status><value>0</value><message/></status></root>"},
        {"unknown command",
         "<root><command>XmlFormatDisk</command><status><value>0</value></status></root>"},
        {"parameter of the wrong type",
         "<root><id>abc</id><command>XmlGetFiles</command><status><value>0</value></status>"
         "</root>"},
    };
    // The same server serves every case, and c.what names the case whose expectation failed.
    for (const Case& c : cases) {
        const TReply reply = Answer(server, c.document);
        EXPECT_FALSE(reply.Status) << c.what;
        EXPECT_FALSE(reply.Message.empty()) << c.what;
    }
}

TEST(MonitoringServer, WhatTheServerRaisesIsTheMessage) {
    TRecordingServer server;
    // Parent 99 makes the fake raise, so the exception text must come back as the status message.
    const TReply reply = Answer(server, Request(XmlGetFiles, {{"id", std::uint64_t{99}}}));
    EXPECT_FALSE(reply.Status);
    EXPECT_EQ(reply.Message, "Unknown file node 99");
    // A failed command returns only its status, so the reply holds no item list.
    EXPECT_EQ(reply.Document.find("<items>"), std::string::npos);
}

TEST(MonitoringServer, ParametersReachTheServer) {
    TRecordingServer server;
    TEmailSettings mail;
    // The server name carries a port, and the server sees only the host part, "smtp1".
    mail.SetServName("smtp1:587");
    EXPECT_TRUE(Answer(server, Request(XmlEmailTest, {{"item", mail}, {"id", "a@b.c"}})).Status);
    EXPECT_EQ(server.MailHost, "smtp1");
    EXPECT_EQ(server.MailAddress, "a@b.c");
    // Without the "id" parameter there is no address, and the request fails.
    EXPECT_FALSE(Answer(server, Request(XmlEmailTest, {{"item", mail}})).Status);

    TFilterItem filter;
    filter.SetKind(okWrite);
    // A limit of -5 and an offset of -1 reach the server as 0 and 0.
    EXPECT_TRUE(Answer(server, Request(XmlGetChronological,
                                       {{"limit", -5}, {"offset", -1}, {"item", filter}}))
                    .Status);
    EXPECT_EQ(server.Limit, 0);
    EXPECT_EQ(server.Offset, 0);
    EXPECT_TRUE(
        Answer(server, Request(XmlGetEvents, {{"id", std::uint64_t{1}}, {"item", filter}})).Status);
    EXPECT_EQ(server.Kind, okWrite);

    // The pattern of the find command travels as the "item" parameter.
    EXPECT_TRUE(Answer(server, Request(XmlFindFile, {{"item", "*.txt"}})).Status);
    EXPECT_EQ(server.Pattern, "*.txt");

    // The reply carries the item that the fake added, named after the parent id 7.
    const TReply files = Answer(server, Request(XmlGetFiles, {{"id", std::uint64_t{7}}}));
    EXPECT_NE(files.Document.find("<name>child of 7</name>"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel
