// The viewer's own HTTP client and controller against the real service: every command, gzip and
// plain bodies, wrong passwords, failures with a message, and input that must not hurt.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ctrl/ctrl.h"
#include "gui_types/version_text.h"
#include "http_client/http_errors.h"
#include "http_comm/gzip.h"
#include "rtl/base64.h"
#include "testing/service_fixture.h"
#include "tree/chronological_item.h"
#include "types/gui_log_item.h"
#include "types/soft_exception.h"

namespace nimbrel::service::testing {
namespace {

// At(5, 9) is 9:00 on 5 March 2024; minutes and seconds are always zero.
TDateTime At(int Day, int Hour) {
    return EncodeDateTime({2024, 3, Day, Hour, 0, 0, 0});
}

// The fixture records three operations and finds the tree nodes of their paths through the
// protocol itself, so each test starts from the same known tree.
class ServiceProtocol : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        Connect(FClient, "localhost", kPassword);
        // a.txt gets a create on day 5 and a write on day 3, listed out of time order; the events
        // and chronology tests expect the write first.
        Record({Operation("/srv/Docs/a.txt", okCreate, At(5, 9), std::uint32_t{0}, "alice",
                          "/usr/bin/touch"),
                Operation("/srv/Docs/a.txt", okWrite, At(3, 9), std::uint64_t{5000}, "bob",
                          "/usr/bin/dd"),
                Operation("/srv/b.TXT", okMove, At(4, 9), std::string("/srv/c.txt"), "alice",
                          "/usr/bin/touch")});
        // The root "/" is the one child of parent 0; each lookup below takes the node found before
        // it.
        FRoot = Child(0, "/");
        FSrv = Child(FRoot, "srv");
        FDocs = Child(FSrv, "Docs");
        FFile = Child(FDocs, "a.txt");
    }
    // The service ends keep-alive connections only when they are idle for a while: close ours.
    void TearDown() override {
        FClient.Disconnect();
        ServiceTest::TearDown();
    }

    void Connect(TGUIHttpClient& Client, const std::string& Host, const std::string& Password) {
        Client.SetPort(FHttp->Port());
        Client.SetHostName(Host);
        Client.SetPassword(Password);
    }

    template <class List>
    void Load(List& Items) {
        Items.LoadFromXML(FClient.Reader(), "items");
    }

    std::vector<std::string> FileNames(TXMLCommand Command,
                                       std::initializer_list<TCommandParam> Params) {
        FClient.SendCommand(Command, Params);
        TFileTreeList list;
        Load(list);
        std::vector<std::string> names;
        for (const TFileTreeItem* item : list) {
            // A "+" marks an item with children, so "Docs+" is a folder and "b.TXT" a leaf.
            names.push_back(item->Name() + (item->Children() ? "+" : ""));
        }
        return names;
    }

    std::uint64_t Child(std::uint64_t Parent, const std::string& Name) {
        FClient.SendCommand(XmlGetFiles, {{"id", Parent}});
        TFileTreeList list;
        Load(list);
        for (const TFileTreeItem* item : list) {
            if (item->Name() == Name) {
                return item->ID();
            }
        }
        // A missing name fails the test but returns 0 so the test goes on to its own checks.
        ADD_FAILURE() << "no " << Name;
        return 0;
    }

    // A raw POST, for what the viewer's client would never send.
    httplib::Result Post(const std::string& Body, const httplib::Headers& Headers,
                         const std::string& Password = kPassword) {
        httplib::Client client("127.0.0.1", FHttp->Port());
        // Compressed replies stay compressed, so the tests see the raw bytes and the
        // Content-Encoding header the service sent.
        client.set_decompress(false);
        client.set_basic_auth("admin", Password);
        return client.Post("/", Headers, Body, "text/xml");
    }

    TGUIHttpClient FClient;
    std::uint64_t FRoot = 0, FSrv = 0, FDocs = 0, FFile = 0;
};

TEST_F(ServiceProtocol, FileTreeLevelsAndSearch) {
    EXPECT_EQ(FileNames(XmlGetFiles, {{"id", std::uint64_t{0}}}), std::vector<std::string>{"/+"});
    EXPECT_EQ(FileNames(XmlGetFiles, {{"id", FSrv}}), (std::vector<std::string>{"Docs+", "b.TXT"}));
    // "*.txt" also finds b.TXT, so the match ignores case; results are full paths, not leaf names.
    EXPECT_EQ(FileNames(XmlFindFile, {{"item", "*.txt"}}),
              (std::vector<std::string>{"/srv/Docs/a.txt", "/srv/b.TXT"}));
    EXPECT_EQ(FileNames(XmlFindFile, {{"item", "?.t*"}}).size(), 2u);
    // 5000 characters exceed the service's 4096-character limit on patterns.
    EXPECT_THROW(FClient.SendCommand(XmlFindFile, {{"item", std::string(5000, '*')}}),
                 ESoftException);
    // An unknown parent ID is an error for the viewer, not an empty list.
    EXPECT_THROW(FClient.SendCommand(XmlGetFiles, {{"id", std::uint64_t{999}}}), ESoftException);

    FClient.SendCommand(XmlGetFiles, {{"id", FSrv}});
    TFileTreeList list;
    Load(list);
    // Under /srv, Docs comes first and b.TXT second; b.TXT's last operation is its move.
    EXPECT_EQ(list[1]->LastKind(), okMove);
    EXPECT_EQ(list[0]->Attributes(), 0x10u);
}

TEST_F(ServiceProtocol, EventsOfANodeThroughTheFilter) {
    TFilterItem filter;
    FClient.SendCommand(XmlGetEvents, {{"id", FFile}, {"item", filter}});
    TFileOperList events;
    Load(events);
    // Two of the three operations are on a.txt: the write of day 3 comes before the create of day
    // 5.
    ASSERT_EQ(events.Count(), 2);
    EXPECT_EQ(events[0]->Kind(), okWrite);  // in time order
    EXPECT_EQ(events[0]->OperInfo(), TOperInfo(std::uint64_t{5000}));

    // With 4 March as the past date, only the create of 5 March remains.
    filter.SetPastDate(EncodeDate(2024, 3, 4));
    FClient.SendCommand(XmlGetEvents, {{"id", FFile}, {"item", filter}});
    Load(events);
    ASSERT_EQ(events.Count(), 1);
    EXPECT_EQ(events[0]->Kind(), okCreate);

    TCtrl ctrl;
    Connect(ctrl.Client(), "localhost", kPassword);
    // The controller loads both name tables so that the user and process IDs of an event can be
    // turned into names.
    ctrl.GetRemoteUsers();
    ctrl.GetRemoteProcs();
    // The date filter is cleared and the user ID of the create's user (alice) is filtered instead,
    // which again leaves one event.
    filter.SetPastDate(0);
    filter.SetUserID(events[0]->UserID());
    FClient.SendCommand(XmlGetEvents, {{"id", FFile}, {"item", filter}});
    Load(events);
    ASSERT_EQ(events.Count(), 1);
    EXPECT_EQ(ctrl.UserName(events[0]->UserID()), "alice");
    EXPECT_EQ(ctrl.ProcName(events[0]->ProcID()), "/usr/bin/touch");
}

TEST_F(ServiceProtocol, ChronologyPagesInTimeOrder) {
    const TFilterItem filter;
    std::vector<std::string> rows;
    // Offsets 0 and 2 with limit 2 give a page of two rows and a page of one: all three
    // operations, in time order from day 3 to day 5.
    for (std::int32_t offset = 0; offset < 4; offset += 2) {
        FClient.SendCommand(XmlGetChronological,
                            {{"limit", 2}, {"offset", offset}, {"item", filter}});
        TChronologicalList page;
        Load(page);
        for (const TChronologicalItem* row : page) {
            rows.push_back(row->FileName() + " " + std::string(OperKindName(row->Kind())));
        }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"/srv/Docs/a.txt Write", "/srv/b.TXT Move",
                                              "/srv/Docs/a.txt Create"}));
}

TEST_F(ServiceProtocol, NameTablesAndRunningProcesses) {
    TCtrl ctrl;
    Connect(ctrl.Client(), "127.0.0.1", kPassword);  // gzip both ways
    ctrl.GetRemoteUsers();
    // alice and bob, and /usr/bin/touch and /usr/bin/dd: a name used twice is stored once.
    EXPECT_EQ(ctrl.UserList().Count(), 2);
    ctrl.GetRemoteProcs();
    EXPECT_EQ(ctrl.ProcList().Count(), 2);

    FClient.SendCommand(XmlGetCurrProcs);
    TIdentifiedNameDict<std::uint32_t> running;
    Load(running);
    std::string self;
    // The service runs in the test's own process, so the test process must appear under its own
    // pid with its exe path.
    ASSERT_TRUE(running.TryGetValue(static_cast<std::uint32_t>(getpid()), self));
    EXPECT_EQ(self, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST_F(ServiceProtocol, LogAndItsErasure) {
    FLog->Warning("Disk almost full");
    FClient.SendCommand(XmlGetLog);
    TGUILogList log;
    Load(log);
    ASSERT_GE(log.Count(), 1);
    // The newest entry is the last one.
    EXPECT_EQ(log[log.Count() - 1]->Msg(), "Disk almost full");
    EXPECT_EQ(log[log.Count() - 1]->Severity(), isWarning);
    FClient.SendCommand(XmlEraseLog);
    FClient.SendCommand(XmlGetLog);
    Load(log);
    // One entry stays: when and from where the log was erased.
    ASSERT_EQ(log.Count(), 1);
    // The address comes from the audit record, which is written after the erasure and so survives
    // it.
    EXPECT_EQ(log[0]->Msg(), "The log was erased from 127.0.0.1");
}

TEST_F(ServiceProtocol, TestMailGoesToTheAddressNestedInTheSettings) {
    TEmailSettings mail;
    // "smtp1:25" is split into host and port; the check below expects the host alone.
    mail.SetServName("smtp1:25");
    // The recipient travels in the id parameter, apart from the settings.
    FClient.SendCommand(XmlEmailTest, {{"item", mail}, {"id", "ops@example.org"}});
    const auto sent = FMailer.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Message.To, "ops@example.org");
    EXPECT_EQ(sent[0].Settings.ServHost(), "smtp1");
}

TEST_F(ServiceProtocol, SettingsVersionAndPassword) {
    TCtrl ctrl;
    ctrl.Client().SetPort(FHttp->Port());
    ASSERT_TRUE(ctrl.ConnectTo("localhost", kPassword, VersionText()));
    EXPECT_EQ(ctrl.Settings().VersionString(), VersionText());
    // The database path and size are filled in by the service, not taken from anything the viewer
    // sends.
    EXPECT_EQ(ctrl.Settings().RunTimeDBPath(), FStateDir + "/events.db");
    EXPECT_GT(ctrl.Settings().RunTimeDBSize(), 0u);

    ctrl.Settings().SetUserPassword("n3w");
    ctrl.Settings().SetDBKeepRecords(krOneYear);
    // A forged version string is ignored: the settings read back below carry the service's own.
    ctrl.Settings().SetVersionString("forged");
    ctrl.SendCommand(XmlSetSettings, {{"item", ctrl.Settings()}});
    // The password applies at once: the client still holding the old one gets an HTTP error.
    EXPECT_THROW(FClient.SendCommand(XmlGetSettings), EHTTPProtocolError);  // old password
    Connect(FClient, "localhost", "n3w");
    FClient.SendCommand(XmlGetSettings);
    TCommonSettings settings;
    FClient.Reader().SelectNode("item");
    settings.LoadFromXML(FClient.Reader());
    EXPECT_EQ(settings.DBKeepRecords(), krOneYear);
    EXPECT_EQ(settings.VersionString(), VersionText());
    std::ifstream passwordFile(FStateDir + "/password");
    std::string stored;
    std::getline(passwordFile, stored);
    EXPECT_EQ(stored, "n3w");
    // The stored password file may be read and written by its owner only.
    EXPECT_EQ(std::filesystem::status(FStateDir + "/password").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    settings.SetUserPassword("");
    // An empty password is refused as a message, leaving the current one in force.
    EXPECT_THROW(FClient.SendCommand(XmlSetSettings, {{"item", settings}}), ESoftException);
}

TEST_F(ServiceProtocol, WrongPasswordIsAnHttpErrorAndLogged) {
    TGUIHttpClient client;
    Connect(client, "127.0.0.1", "guess");
    try {
        client.SendCommand(XmlGetFiles, {{"id", std::uint64_t{0}}});
        FAIL() << "accepted a wrong password";
    } catch (const EHTTPProtocolError& e) {
        EXPECT_EQ(e.ErrorCode(), 401);
    }
    TCommonLogList log;
    FStore->GetLog(log);
    ASSERT_GE(log.Count(), 1);
    EXPECT_NE(log[log.Count() - 1]->Msg().find("Failed authentication from 127.0.0.1"),
              std::string::npos);
}

TEST_F(ServiceProtocol, PurgeDeletesTheRecordedData) {
    FClient.SendCommand(XmlPurgeDatabase);
    EXPECT_TRUE(FileNames(XmlGetFiles, {{"id", std::uint64_t{0}}}).empty());
    FClient.SendCommand(XmlGetChronological,
                        {{"limit", 1000}, {"offset", 0}, {"item", TFilterItem()}});
    TChronologicalList rows;
    Load(rows);
    EXPECT_EQ(rows.Count(), 0);
}

TEST_F(ServiceProtocol, ScheduledReports) {
    const std::string target = FStateDir + "/daily.csv";
    TGUIReportItem report;
    report.SetName("Daily");
    report.SetFrequency(rfDaily);
    report.SetTargetValue(target);
    FClient.SendCommand(XmlAddReport, {{"item", report}});
    FClient.SendCommand(XmlGetReport);
    TGUIReportList reports;
    Load(reports);
    ASSERT_EQ(reports.Count(), 1);
    const std::uint64_t id = reports[0]->ID();
    EXPECT_NE(id, 0u);

    reports[0]->SetFileFormat(ffText);
    FClient.SendCommand(XmlModReport, {{"item", *reports[0]}});
    // The clock is set to noon on 5 March before the run, after all three recorded operations.
    FClock.Set(At(5, 12));
    FClient.SendCommand(XmlRunReport, {{"id", id}});
    std::ifstream file(target, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("/srv/Docs/a.txt"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Created"), std::string::npos) << text.str();

    FClient.SendCommand(XmlDelReport, {{"id", id}});
    FClient.SendCommand(XmlGetReport);
    Load(reports);
    EXPECT_EQ(reports.Count(), 0);
    // After deletion, running the report or changing it is an error for the viewer, not silently
    // ignored.
    EXPECT_THROW(FClient.SendCommand(XmlRunReport, {{"id", id}}), ESoftException);
    EXPECT_THROW(FClient.SendCommand(XmlModReport, {{"item", report}}), ESoftException);
}

TEST_F(ServiceProtocol, GzipExactlyForGzipRequests) {
    // A command document written by hand, as the viewer's client would send it.
    const std::string request =
        "<root><id>0</id><command>XmlGetFiles</command><status><value>0</value><message/>"
        "</status></root>";
    const auto plain = Post(request, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(plain->has_header("Content-Encoding"));
    // A good command answers with status value 1, where the refused documents of the last test
    // answer 0.
    EXPECT_NE(plain->body.find("<value>1</value>"), std::string::npos);

    const auto zipped =
        Post(GzipCompress(request), {{"Content-Encoding", "gzip"}, {"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(zipped);
    EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
    // Apart from compression the two replies are the same bytes.
    EXPECT_EQ(GzipDecompress(zipped->body), plain->body);
}

// Names a Linux file system allows and a text protocol finds awkward: bytes that were not UTF-8
// (the engine hands them on as U+FFFD), control characters XML cannot carry, a path as long as
// the kernel takes (4 095 bytes). Each reaches the viewer's client whole, in the tree, in the
// events of its file and in the chronology.
TEST_F(ServiceProtocol, AwkwardNamesReachTheViewerWhole) {
    // Two U+FFFD characters, each three bytes in UTF-8.
    const std::string replaced = "bad-\xEF\xBF\xBD\xEF\xBF\xBD.txt";
    const std::string control = "tab\tbell\x07esc\x1b.txt";
    std::string longPath = "/srv/long";
    // Each step adds a 250-byte component; from the 9 bytes of "/srv/long" sixteen steps reach
    // 4025, and a 69-byte leaf after one more slash makes exactly 4095.
    while (longPath.size() + 256 < 4095) {
        longPath += "/" + std::string(250, 'd');
    }
    const std::string leaf = std::string(4095 - longPath.size() - 1, 'f');
    longPath += "/" + leaf;
    ASSERT_EQ(longPath.size(), 4095u);
    Record({Operation("/srv/" + replaced, okCreate, At(6, 9), std::uint32_t{0}, "alice", "/bin/sh"),
            Operation("/srv/" + control, okCreate, At(6, 10), std::uint32_t{0}, "alice", "/bin/sh"),
            Operation(longPath, okCreate, At(6, 11), std::uint32_t{0}, "alice", "/bin/sh")});
    const std::vector<std::string> names = FileNames(XmlGetFiles, {{"id", FSrv}});
    EXPECT_NE(std::find(names.begin(), names.end(), replaced), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), control), names.end())
        << "a name with control characters";
    std::uint64_t node = Child(FSrv, "long");
    // Each component of the long path is looked up level by level, so every level must be listed
    // under its parent.
    for (std::size_t at = std::string("/srv/long/").size(); at < longPath.size();) {
        const std::size_t end = std::min(longPath.find('/', at), longPath.size());
        node = Child(node, longPath.substr(at, end - at));
        at = end + 1;
    }
    const TFilterItem filter;
    FClient.SendCommand(XmlGetChronological, {{"limit", 100}, {"offset", 0}, {"item", filter}});
    TChronologicalList chronology;
    Load(chronology);
    std::vector<std::string> paths;
    for (const TChronologicalItem* item : chronology) {
        paths.push_back(item->FileName());
    }
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/srv/" + control), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), longPath), paths.end());
}

TEST_F(ServiceProtocol, BadInputIsRefusedAndNothingStoredIsLost) {
    const std::string good =
        "<root><id>0</id><command>XmlGetFiles</command><status><value>0</value></status></root>";
    // 64 MiB of spaces compresses to a small body that expands beyond the default limit of 16 MiB
    // after decoding.
    const std::string bomb = GzipCompress(std::string(64 * 1024 * 1024, ' '));
    const std::string zipped = GzipCompress(good);
    struct Case {
        const char* what;
        std::string body;
        httplib::Headers headers;
        int status;  // 200 with status value 0 in the document, or 400 for any HTTP client error
    };
    // Truncated gzip still decodes far enough to reach the service and is answered in the
    // document, while a body that is not gzip at all fails in the reader with 400; 5 MiB exceeds
    // the default MaxBody of 4 MiB.
    const Case cases[] = {
        {"malformed XML", "<root><command>XmlGetFiles", {}, 200},
        {"no document", "", {}, 200},
        {"unknown command",
         "<root><command>XmlDropTables</command><status><value>0</value></status></root>",
         {},
         200},
        {"gzip claimed, plain sent", good, {{"Content-Encoding", "gzip"}}, 400},
        {"truncated gzip",
         zipped.substr(0, zipped.size() / 2),
         {{"Content-Encoding", "gzip"}},
         200},
        {"gzip bomb", bomb, {{"Content-Encoding", "gzip"}}, 400},
        {"huge body", std::string(5 * 1024 * 1024, 'x'), {}, 400},
    };
    for (const Case& c : cases) {
        const auto result = Post(c.body, c.headers);
        ASSERT_TRUE(result) << c.what;
        // Rounding down maps 413 and the other client errors to 400, and any success to 200.
        EXPECT_EQ(result->status / 100 * 100, c.status) << c.what << " " << result->status;
        if (c.status == 200) {
            std::string body = result->body;
            if (result->get_header_value("Content-Encoding") == "gzip") {
                body = GzipDecompress(body);
            }
            EXPECT_NE(body.find("<value>0</value>"), std::string::npos) << c.what << body;
        }
    }
    // After all the bad input, the tree and the three recorded operations are unchanged.
    EXPECT_EQ(FileNames(XmlGetFiles, {{"id", FSrv}}), (std::vector<std::string>{"Docs+", "b.TXT"}));
    EXPECT_EQ(FStore->OperationCount(), 3u);
}

}  // namespace
}  // namespace nimbrel::service::testing
