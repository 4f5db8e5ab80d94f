/*
 * Serves the monitoring protocol over HTTP on a loopback port from a background thread, so the
 * viewer's client can be tested end to end. It answers each command from in-memory TServiceData
 * through the real service's command handling. Every POST is checked for Basic authentication as
 * admin with the stored password, then recorded and answered through TDataServer, an adapter built
 * per command. Tests seed data with WithData, AddNode and AddEvent. They can also queue a one-shot
 * failure, a one-shot replacement body or a connection close, and can turn on gzip replies. The
 * HTTP thread and the test thread share all of this, so every method that touches it takes FLock.
 */
#include "testing/monitoring_service_double.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "http_comm/cmd_reader.h"
#include "http_comm/cmd_writer.h"
#include "http_comm/gzip.h"
#include "rtl/ascii_text.h"
#include "rtl/base64.h"
#include "server/monitoring_server.h"
#include "server/name_wildcard.h"
#include "tree/chronological_item.h"
#include "tree/filter_item.h"
#include "types/remotable_list.h"
#include "types/soft_exception.h"

namespace nimbrel::testing {
namespace {

// A zero value, or okNone for the kind, leaves that criterion out, and an event must meet all the
// others. For example, a filter with only ProcID 7 passes every event of process 7, whatever its
// time.
bool Passes(const TFileOperItem& Event, const TFilterItem& Filter) {
    return (Filter.Kind() == okNone || Event.Kind() == Filter.Kind()) &&
           (Filter.UserID() == 0 || Event.UserID() == Filter.UserID()) &&
           (Filter.ProcID() == 0 || Event.ProcID() == Filter.ProcID()) &&
           (Filter.PastDate() == 0 || Event.TimeStamp() >= Filter.PastDate());
}

// Walks up the parent links from NodeID until a parent id is not a node, prepending each name with
// a backslash. Node b under node a gives a\b, and an unknown NodeID gives an empty string.
std::string FullPath(const TServiceData& Data, std::uint64_t NodeID) {
    std::string path;
    for (auto node = Data.Nodes.find(NodeID); node != Data.Nodes.end();
         node = Data.Nodes.find(node->second.Parent)) {
        path = path.empty() ? node->second.Item.Name() : node->second.Item.Name() + "\\" + path;
    }
    return path;
}

// The commands on the in-memory data; the protocol's reading and writing is the one the real
// service uses (AnswerCommandDocument). Runs under the double's lock.
class TDataServer final : public IMonitoringServer {
  public:
    // Holds a reference to the double's data. Answer builds it afresh for each command while
    // holding the lock.
    explicit TDataServer(TServiceData& Data) : FData(Data) {}

    void GetSettings(TCommonSettings& Settings) override { Settings = FData.Settings; }
    void SetSettings(const TCommonSettings& Settings) override {
        // The run-time information is the service's own, whatever the viewer sends.
        const std::string path = FData.Settings.RunTimeDBPath();
        const std::uint64_t size = FData.Settings.RunTimeDBSize();
        const std::string version = FData.Settings.VersionString();
        // The whole object is copied, then the three saved values are written back over what came
        // in.
        FData.Settings = Settings;
        FData.Settings.SetRunTimeDBPath(path);
        FData.Settings.SetRunTimeDBSize(size);
        FData.Settings.SetVersionString(version);
    }
    void EmailTest(const TEmailSettings& Settings, const std::string& Address) override {
        FData.SentEmails.push_back({Settings, Address});
    }
    void EraseLog() override { FData.Log.clear(); }
    void GetLog(TCommonLogList& Log) override {
        for (const TCommonLogItem& item : FData.Log) {
            Log.Add(new TCommonLogItem(item));
        }
    }
    // ParentID 0 lists the top level. Any other id must be a node, or a soft exception is thrown.
    void GetFiles(std::uint64_t ParentID, TFileTreeList& Files) override {
        if (ParentID != 0 && FData.Nodes.count(ParentID) == 0) {
            throw ESoftException("Unknown file node " + std::to_string(ParentID));
        }
        for (const auto& [id, node] : FData.Nodes) {
            if (node.Parent != ParentID) {
                continue;
            }
            auto* item = Files.Add(new TFileTreeItem(node.Item));
            const auto parent = id;  // clang 14 cannot capture a structured binding
            // A node has children when any node names it as parent. This scans every node for each
            // listed item.
            item->SetChildren(std::any_of(FData.Nodes.begin(), FData.Nodes.end(),
                                          [&](const auto& n) { return n.second.Parent == parent; }));
            if (!node.Events.empty()) {
                // The last kind comes from the most recently added event, not from the latest
                // timestamp.
                item->SetLastKind(node.Events.back().Kind());
            }
        }
    }
    void GetEvents(std::uint64_t NodeID, const TFilterItem& Filter,
                   TFileOperList& Events) override {
        const auto node = FData.Nodes.find(NodeID);
        if (node == FData.Nodes.end()) {
            throw ESoftException("Unknown file node");
        }
        for (const TFileOperItem& event : node->second.Events) {
            if (Passes(event, Filter)) {
                Events.Add(new TFileOperItem(event));
            }
        }
    }
    void GetUsers(TIdentifiedNameDict<std::uint64_t>& Users) override { Copy(FData.Users, Users); }
    void GetProcs(TIdentifiedNameDict<std::uint64_t>& Procs) override { Copy(FData.Procs, Procs); }
    void GetCurrProcs(TIdentifiedNameDict<std::uint32_t>& Procs) override {
        Copy(FData.CurrProcs, Procs);
    }
    void FindFile(const std::string& Pattern, TFileTreeList& Files) override {
        for (const auto& [id, node] : FData.Nodes) {
            // The wildcard is matched against the node's own name, but the returned item carries
            // its full path.
            if (MatchesWildcard(node.Item.Name(), Pattern)) {
                auto* item = Files.Add(new TFileTreeItem(node.Item));
                item->SetName(FullPath(FData, id));
            }
        }
    }
    // Clears the tree, users and processes and sets the size to zero. The log, reports and current
    // processes stay.
    void PurgeDatabase() override {
        FData.Nodes.clear();
        FData.Users.Clear();
        FData.Procs.Clear();
        FData.Settings.SetRunTimeDBSize(0);
    }
    void GetChronological(std::int32_t Limit, std::int32_t Offset, const TFilterItem& Filter,
                          TChronologicalList& Rows) override {
        // Pairs each passing event with its node id, which supplies the path and attributes below.
        std::vector<std::pair<const TFileOperItem*, std::uint64_t>> rows;
        for (const auto& [id, node] : FData.Nodes) {
            for (const TFileOperItem& event : node.Events) {
                if (Passes(event, Filter)) {
                    rows.emplace_back(&event, id);
                }
            }
        }
        // The sort is stable, so events with equal timestamps keep the node map's order and then
        // their order within the node.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.first->TimeStamp() < b.first->TimeStamp();
        });
        // Skips Offset rows and adds at most Limit. With Limit 2 and Offset 1 over five rows, the
        // result is the second and third rows.
        for (std::size_t i = static_cast<std::size_t>(Offset);
             i < rows.size() && Rows.Count() < Limit; ++i) {
            auto* row = new TChronologicalItem;
            Rows.Add(row);
            // Copies the event part of the row through its base class, then fills the fields only
            // rows have.
            static_cast<TFileOperItem&>(*row) = *rows[i].first;
            row->SetFileName(FullPath(FData, rows[i].second));
            row->SetAttributes(FData.Nodes.at(rows[i].second).Item.Attributes());
        }
    }
    void GetReports(TCommonReportList& Reports) override {
        for (const TCommonReportItem& report : FData.Reports) {
            Reports.Add(new TCommonReportItem(report));
        }
    }
    void AddReport(const TCommonReportItem& Report) override {
        FData.Reports.push_back(Report);
        // IDs are drawn from NextID, the counter that AddNode and AddEvent also use.
        FData.Reports.back().SetID(FData.NextID++);
    }
    // Find throws for an unknown ID, which stops both the change and the delete.
    void ModReport(const TCommonReportItem& Report) override { *Find(Report.ID()) = Report; }
    void DelReport(std::uint64_t ID) override { FData.Reports.erase(Find(ID)); }
    void RunReport(std::uint64_t ID) override {
        // Only checks that the report exists. The run is recorded as its ID.
        Find(ID);
        FData.RunReports.push_back(ID);
    }

  private:
    template <class K>
    static void Copy(const TIdentifiedNameDict<K>& From, TIdentifiedNameDict<K>& To) {
        for (const auto& [key, name] : From) {
            To.Add(key, name);
        }
    }
    std::vector<TCommonReportItem>::iterator Find(std::uint64_t ID) {
        const auto found = std::find_if(FData.Reports.begin(), FData.Reports.end(),
                                        [&](const auto& r) { return r.ID() == ID; });
        if (found == FData.Reports.end()) {
            throw ESoftException("Unknown report " + std::to_string(ID));
        }
        return found;
    }

    TServiceData& FData;
};

}  // namespace

// Fixes the run-time database path and a size of 1048576 bytes. SetSettings keeps both, and only
// PurgeDatabase sets the size to zero.
TMonitoringServiceDouble::TMonitoringServiceDouble(std::string Password, std::string VersionString)
    : FServer(std::make_unique<httplib::Server>()) {
    FData.Settings.SetUserPassword(std::move(Password));
    FData.Settings.SetVersionString(std::move(VersionString));
    FData.Settings.SetRunTimeDBPath("/var/lib/nimbrel/events.db");
    FData.Settings.SetRunTimeDBSize(1048576);

    // Allows many requests per connection, so the server closes a connection only when
    // CloseAfterNextReply asks for it.
    FServer->set_keep_alive_max_count(100000);
    FServer->set_tcp_nodelay(true);
    // Every command arrives as a POST to the root. Its headers and remote port are recorded for
    // tests to inspect.
    FServer->Post("/", [this](const httplib::Request& Request, httplib::Response& Response) {
        TRecordedRequest record;
        record.ContentEncoding = Request.get_header_value("Content-Encoding");
        record.AcceptEncoding = Request.get_header_value("Accept-Encoding");
        record.Authorization = Request.get_header_value("Authorization");
        record.RemotePort = Request.remote_port;
        std::string reply;
        Handle(Request.body, record, reply);
        Response.status = record.Status;
        // A refused request gets no body, only the authentication challenge.
        if (record.Status == 401) {
            Response.set_header("WWW-Authenticate", "Basic realm=\"Nimbrel\"");
            return;
        }
        {
            std::lock_guard lock(FLock);
            // Compression follows the request's own Content-Encoding, not its Accept-Encoding.
            if (FGzipReplies && SameText(record.ContentEncoding, "gzip")) {
                reply = GzipCompress(reply);
                Response.set_header("Content-Encoding", "gzip");
            }
            if (FCloseNext) {
                FCloseNext = false;
                Response.set_header("Connection", "close");
            }
        }
        // Not an XML content type: the HTTP library would compress those on its own, and the
        // double must decide that itself.
        Response.set_content(reply, "application/octet-stream");
    });
    // The system chooses the port, on loopback only. A non-positive result means nothing is
    // listening.
    FPort = FServer->bind_to_any_port("127.0.0.1");
    if (FPort <= 0) {
        throw std::runtime_error("The monitoring service double cannot listen");
    }
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // Stopping a server that has not started its accept loop yet does not stop it: wait for it.
    for (int waited = 0; !FServer->is_running(); ++waited) {
        // Waits about five seconds in 1 ms steps. The server is stopped and the thread joined
        // before throwing, because a joinable std::thread destroyed during unwinding ends the
        // program.
        if (waited == 5000) {
            FServer->stop();
            FThread.join();
            throw std::runtime_error("The monitoring service double does not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TMonitoringServiceDouble::~TMonitoringServiceDouble() {
    // Stops the accept loop and waits for the thread, so no handler runs on a destroyed double.
    FServer->stop();
    FThread.join();
}

void TMonitoringServiceDouble::Handle(const std::string& Body, TRecordedRequest& Record,
                                      std::string& Reply) {
    // One lock covers the check, the answer and the recording, so requests reach the data one at a
    // time.
    std::lock_guard lock(FLock);
    const std::string expected = "admin:" + FData.Settings.UserPassword();
    // The password is read on each request, so a SetSettings that changes it applies from the next
    // request.
    if (!Record.Authorization.starts_with("Basic ") ||
        Base64Decode(std::string_view(Record.Authorization).substr(6)) != expected) {
        Record.Status = 401;
    } else {
        Record.Status = 200;
        Record.Document = Body;
        Reply = Answer(Body, Record);
    }
    // Refused requests are recorded too, with status 401 and no document.
    FRequests.push_back(Record);
}

std::string TMonitoringServiceDouble::Answer(const std::string& Request, TRecordedRequest& Record) {
    // A queued failure answers the next authenticated command, whatever that command is.
    if (FFailNext) {
        // The command is still read and recorded; the reply is the failure asked for.
        TMemoryStream in(Request);
        TCMDReader reader(in);
        TMemoryStream out;
        TCMDWriter writer(out);
        // An unreadable request still gets a failure reply, just without a command.
        try {
            reader.LoadFromStream();
            Record.Command = reader.Command();
            writer.SetCommand(reader.Command());
        } catch (const std::exception&) {
        }
        writer.SetStatus(false);
        writer.SetStatusMessage(*FFailNext);
        FFailNext.reset();
        writer.SaveToStream();
        return std::string(out.Bytes());
    }
    TDataServer server(FData);
    // Record.Command is filled in as the request is read.
    std::string reply = AnswerCommandDocument(server, Request, &Record.Command);
    // The replacement body is sent after the command has run, so the command's effect on the data
    // stays.
    if (FReplyNext) {
        reply = std::move(*FReplyNext);
        FReplyNext.reset();
    }
    return reply;
}

void TMonitoringServiceDouble::WithData(const std::function<void(TServiceData&)>& Edit) {
    std::lock_guard lock(FLock);
    // Edit runs under the lock, so the HTTP thread sees either none or all of its changes.
    Edit(FData);
}

std::uint64_t TMonitoringServiceDouble::AddNode(std::uint64_t ParentID, const std::string& Name,
                                                std::uint32_t Attributes) {
    std::lock_guard lock(FLock);
    // Node IDs share NextID with events and reports.
    const std::uint64_t id = FData.NextID++;
    TServiceData::TNode& node = FData.Nodes[id];
    node.Parent = ParentID;
    node.Item.SetID(id);
    node.Item.SetName(Name);
    node.Item.SetAttributes(Attributes);
    return id;
}

void TMonitoringServiceDouble::AddEvent(std::uint64_t NodeID, TOperKind Kind, std::uint64_t UserID,
                                        std::uint64_t ProcID, TDateTime TimeStamp,
                                        const std::string& OperData) {
    std::lock_guard lock(FLock);
    TFileOperItem event;
    event.SetID(FData.NextID++);
    event.SetKind(Kind);
    event.SetUserID(UserID);
    event.SetProcID(ProcID);
    event.SetTimeStamp(TimeStamp);
    event.SetOperData(OperData);
    // at() throws for an unknown NodeID rather than creating a node.
    FData.Nodes.at(NodeID).Events.push_back(event);
}

void TMonitoringServiceDouble::FailNextCommand(std::string Message) {
    std::lock_guard lock(FLock);
    // Applies to one command only, because Answer resets it.
    FFailNext = std::move(Message);
}

void TMonitoringServiceDouble::ReplyNextWith(std::string Body) {
    std::lock_guard lock(FLock);
    FReplyNext = std::move(Body);
}

void TMonitoringServiceDouble::CloseAfterNextReply() {
    std::lock_guard lock(FLock);
    FCloseNext = true;
}

void TMonitoringServiceDouble::SetGzipReplies(bool Value) {
    std::lock_guard lock(FLock);
    FGzipReplies = Value;
}

std::vector<TRecordedRequest> TMonitoringServiceDouble::Requests() const {
    std::lock_guard lock(FLock);
    // Returns a copy, so the caller can walk it while the HTTP thread keeps recording.
    return FRequests;
}

}  // namespace nimbrel::testing
