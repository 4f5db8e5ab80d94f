/*
 * Serves one monitoring-protocol request. AnswerCommandDocument loads the request into a
 * TCMDReader and names the same command on a TCMDWriter. Execute then dispatches on that command:
 * it reads the parameters, calls the matching IMonitoringServer operation and writes the results
 * as an "item" element or an "items" list. Any exception other than std::bad_alloc becomes a
 * failure reply, so the caller still receives a reply document.
 */
#include "server/monitoring_server.h"

#include <algorithm>
#include <new>

#include "http_comm/cmd_reader.h"
#include "http_comm/cmd_writer.h"
#include "rtl/memory_stream.h"
#include "types/soft_exception.h"

namespace nimbrel {
namespace {

// Loads a T from the request's "item" element, which is selected while a TSavePoint on the reader
// is in scope.
template <class T>
T ReadItem(TCMDReader& Reader) {
    T item;
    TSavePoint point(Reader);
    Reader.SelectNode("item");
    item.LoadFromXML(Reader);
    return item;
}

// Single results are written under "item" and lists under "items". Commands without results write
// nothing, so their reply holds only the status.
void Execute(IMonitoringServer& Server, TCMDReader& Reader, TCMDWriter& Writer) {
    switch (Reader.Command()) {
        case XmlGetSettings: {
            TCommonSettings settings;
            Server.GetSettings(settings);
            TSavePoint point(Writer);
            Writer.AddNode("item");
            settings.SaveToXML(Writer);
            break;
        }
        case XmlSetSettings:
            Server.SetSettings(ReadItem<TCommonSettings>(Reader));
            break;
        case XmlEmailTest: {
            // The address travels inside the mail settings' element (the client's parameter
            // order puts it there).
            TEmailSettings settings;
            std::string address;
            {
                TSavePoint point(Reader);
                Reader.SelectNode("item");
                settings.LoadFromXML(Reader);
                address = Reader.ReadString("id");
            }
            // Raised as ESoftException so the reply's status message reads as a reason for the
            // user.
            if (address.empty()) {
                throw ESoftException("No recipient address");
            }
            Server.EmailTest(settings, address);
            break;
        }
        case XmlEraseLog:
            Server.EraseLog();
            break;
        case XmlGetLog: {
            TCommonLogList log;
            Server.GetLog(log);
            log.SaveToXML(Writer, "items");
            break;
        }
        case XmlGetFiles: {
            TFileTreeList files;
            Server.GetFiles(Reader.ReadUInt64("id"), files);
            files.SaveToXML(Writer, "items");
            break;
        }
        case XmlGetEvents: {
            // The id is read into a local first, because as a call argument its evaluation order
            // against ReadItem's reads would be unspecified.
            const std::uint64_t node = Reader.ReadUInt64("id");
            TFileOperList events;
            Server.GetEvents(node, ReadItem<TFilterItem>(Reader), events);
            events.SaveToXML(Writer, "items");
            break;
        }
        case XmlGetUsers: {
            TIdentifiedNameDict<std::uint64_t> users;
            Server.GetUsers(users);
            users.SaveToXML(Writer, "items");
            break;
        }
        case XmlGetProcs: {
            TIdentifiedNameDict<std::uint64_t> procs;
            Server.GetProcs(procs);
            procs.SaveToXML(Writer, "items");
            break;
        }
        case XmlGetCurrProcs: {
            TIdentifiedNameDict<std::uint32_t> procs;
            Server.GetCurrProcs(procs);
            procs.SaveToXML(Writer, "items");
            break;
        }
        case XmlFindFile: {
            TFileTreeList files;
            Server.FindFile(Reader.ReadString("item"), files);
            files.SaveToXML(Writer, "items");
            break;
        }
        case XmlPurgeDatabase:
            Server.PurgeDatabase();
            break;
        case XmlGetChronological: {
            // Negative values are clamped to zero to keep the interface's promise. For example, a
            // limit of -5 reaches the server as 0.
            const std::int32_t limit = std::max(Reader.ReadInteger("limit"), 0);
            const std::int32_t offset = std::max(Reader.ReadInteger("offset"), 0);
            TChronologicalList rows;
            Server.GetChronological(limit, offset, ReadItem<TFilterItem>(Reader), rows);
            rows.SaveToXML(Writer, "items");
            break;
        }
        case XmlGetReport: {
            TCommonReportList reports;
            Server.GetReports(reports);
            reports.SaveToXML(Writer, "items");
            break;
        }
        case XmlAddReport:
            Server.AddReport(ReadItem<TCommonReportItem>(Reader));
            break;
        case XmlModReport:
            Server.ModReport(ReadItem<TCommonReportItem>(Reader));
            break;
        case XmlDelReport:
            Server.DelReport(Reader.ReadUInt64("id"));
            break;
        case XmlRunReport:
            Server.RunReport(Reader.ReadUInt64("id"));
            break;
        // XmlInvalidCommand and any command not listed here become a failure reply carrying this
        // message.
        case XmlInvalidCommand:
        default:
            throw ESoftException("Unknown command");
    }
}

}  // namespace

std::string AnswerCommandDocument(IMonitoringServer& Server, std::string_view Request,
                                  TXMLCommand* Command) {
    TMemoryStream in(Request);
    TMemoryStream out;
    TCMDReader reader(in);
    TCMDWriter writer(out);
    // Preset so that a request which fails to load still reports XmlInvalidCommand.
    if (Command != nullptr) {
        *Command = XmlInvalidCommand;
    }
    try {
        reader.LoadFromStream();
        if (Command != nullptr) {
            *Command = reader.Command();
        }
        writer.SetCommand(reader.Command());
        Execute(Server, reader, writer);
        writer.SetStatus(true);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is rethrown to the caller instead of being answered. This handler must
        // come before the std::exception one, which would otherwise catch it.
        throw;
    } catch (const std::exception& e) {
        // Clearing first means a failure reply carries no partial results, only status 0 and the
        // exception's message.
        writer.Clear();
        writer.SetStatus(false);
        writer.SetStatusMessage(e.what());
    }
    // Reached on both paths, so the reply is written out whether the command succeeded or failed.
    writer.SaveToStream();
    return std::string(out.Bytes());
}

}  // namespace nimbrel
