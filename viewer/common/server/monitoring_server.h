// The server side of the monitoring protocol: what a monitoring service does for each command,
// and the one routine that reads a request document, runs its command and writes the reply.
//
// The real service and the tests' loopback double both implement IMonitoringServer, so the
// parameters are read and the results written in one place for both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http_comm/xml_command.h"
#include "logger/common_log_item.h"
#include "reports/report_item.h"
#include "settings/common_settings.h"
#include "tree/chronological_item.h"
#include "tree/file_oper_item.h"
#include "tree/file_tree_item.h"
#include "tree/filter_item.h"
#include "types/identified_name_dict.h"
#include "types/remotable_list.h"

namespace nimbrel {

using TCommonLogList = TRemotableList<TCommonLogItem>;
using TCommonReportList = TRemotableList<TCommonReportItem>;

// Each operation fills the (empty) result it is given, or raises; ESoftException carries a reason
// meant for the user, and whatever else is raised becomes a failure with its message too.
class IMonitoringServer {
  public:
    virtual ~IMonitoringServer() = default;

    // All settings, the run-time ones (version, database path and size) included.
    virtual void GetSettings(TCommonSettings& Settings) = 0;
    // The settings the viewer sent; their run-time values are the server's own and not taken.
    virtual void SetSettings(const TCommonSettings& Settings) = 0;
    virtual void EmailTest(const TEmailSettings& Settings, const std::string& Address) = 0;

    virtual void EraseLog() = 0;
    virtual void GetLog(TCommonLogList& Log) = 0;

    // The children of node ParentID (0: the top level); an unknown node raises.
    virtual void GetFiles(std::uint64_t ParentID, TFileTreeList& Files) = 0;
    // The operations recorded for node NodeID that pass Filter; an unknown node raises.
    virtual void GetEvents(std::uint64_t NodeID, const TFilterItem& Filter,
                           TFileOperList& Events) = 0;
    virtual void GetUsers(TIdentifiedNameDict<std::uint64_t>& Users) = 0;
    virtual void GetProcs(TIdentifiedNameDict<std::uint64_t>& Procs) = 0;
    virtual void GetCurrProcs(TIdentifiedNameDict<std::uint32_t>& Procs) = 0;
    // Every node whose name matches Pattern (MatchesWildcard), named by its full path.
    virtual void FindFile(const std::string& Pattern, TFileTreeList& Files) = 0;
    virtual void PurgeDatabase() = 0;
    // At most Limit operations passing Filter, after skipping Offset of them, in time order.
    // Limit and Offset are never negative here.
    virtual void GetChronological(std::int32_t Limit, std::int32_t Offset,
                                  const TFilterItem& Filter, TChronologicalList& Rows) = 0;

    virtual void GetReports(TCommonReportList& Reports) = 0;
    // Stores a new report under an ID the server assigns (whatever ID came with it).
    virtual void AddReport(const TCommonReportItem& Report) = 0;
    // Replaces the report with Report's ID; an unknown ID raises.
    virtual void ModReport(const TCommonReportItem& Report) = 0;
    virtual void DelReport(std::uint64_t ID) = 0;
    virtual void RunReport(std::uint64_t ID) = 0;
};

// Reads the command document Request, runs its command on Server and returns the reply
// document: the results under "root" and status 1, or no results and status 0 with the reason
// (a request that is no command document, an unknown command, or whatever the command raised).
// Command, when given, receives the command read (XmlInvalidCommand when none could be read).
// Only std::bad_alloc passes.
std::string AnswerCommandDocument(IMonitoringServer& Server, std::string_view Request,
                                  TXMLCommand* Command = nullptr);

}  // namespace nimbrel
