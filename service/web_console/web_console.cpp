/*
 * Registers the web console's routes on the HTTP server: the embedded page and assets, sign-in and
 * sign-out, read-only JSON queries over the monitoring server and the event store, a CSV export
 * and a server-sent-events live view. Every API route except the session query and sign-in passes
 * through the session lambda, which looks the cookie up in FSessions and, for requests that change
 * something, checks the CSRF header. Read routes run their body inside Answer, which turns
 * ESoftException into 400 and other failures into 500. Parameters go through Number, FilterOf and
 * SinceDate, so malformed input becomes a soft failure.
 */
#include "web_console/web_console.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gui_types/version_text.h"
#include "reports/operation_text.h"
#include "reports/report_table.h"
#include "settings/date_time.h"
#include "types/soft_exception.h"
#include "web_console/console_assets.h"

namespace nimbrel::service {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Page sizes for the chronological list: the default when no limit is given and the upper clamp.
constexpr std::int32_t kDefaultPage = 200;
constexpr std::int32_t kMaxPage = 1000;
// The most rows one CSV export collects: at most 100 pages of kMaxPage.
constexpr std::int32_t kMaxExportRows = 100000;
// A live view that has had nothing to say for this long sends a comment, so that proxies and
// the browser keep the stream open and a closed one is noticed.
constexpr auto kKeepAlive = 15s;

// Applied before any other outcome, so 404s, 401s and error replies carry the same headers as
// successful ones.
void SetSecurityHeaders(httplib::Response& Response) {
    Response.set_header("Content-Security-Policy", TWebConsole::kContentSecurityPolicy);
    Response.set_header("X-Frame-Options", "DENY");
    Response.set_header("X-Content-Type-Options", "nosniff");
    Response.set_header("Referrer-Policy", "no-referrer");
    Response.set_header("Cross-Origin-Opener-Policy", "same-origin");
    Response.set_header("Cross-Origin-Resource-Policy", "same-origin");
    Response.set_header("Cache-Control", "no-store");
}

void SendJson(httplib::Response& Response, const json& Value, int Status = 200) {
    Response.status = Status;
    // Names from the file system may be any bytes: replace what is no UTF-8 instead of failing.
    Response.set_content(Value.dump(-1, ' ', false, json::error_handler_t::replace),
                         "application/json; charset=utf-8");
}

void SendError(httplib::Response& Response, int Status, const std::string& Message) {
    SendJson(Response, json{{"error", Message}}, Status);
}

// Splits the Cookie header on ';' and strips leading spaces: with "a=1; s=xyz" and Name "s", it
// returns "xyz". The '=' check keeps "sx=1" from matching "s", and an absent cookie gives an empty
// string.
std::string CookieValue(const httplib::Request& Request, std::string_view Name) {
    const std::string header = Request.get_header_value("Cookie");
    std::string_view rest = header;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!part.empty() && part.front() == ' ') {
            part.remove_prefix(1);
        }
        if (part.size() > Name.size() && part.starts_with(Name) && part[Name.size()] == '=') {
            return std::string(part.substr(Name.size() + 1));
        }
    }
    return {};
}

// The whole text must parse: "12x" and "" are refused with a soft failure, which Answer turns into
// a 400, while an absent parameter gives Default.
template <class T>
T Number(const httplib::Request& Request, const char* Name, T Default) {
    if (!Request.has_param(Name)) {
        return Default;
    }
    const std::string text = Request.get_param_value(Name);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw ESoftException(std::string("The parameter ") + Name + " is no number");
    }
    return value;
}

// The first moment of the "since" choice around Now, as the viewer's filter panel counts it:
// today, yesterday, this week (from Monday) or this month, each from 00:00; 0 for any time.
TDateTime SinceDate(const std::string& Since, TDateTime Now) {
    // Subtracting 1 from today steps one day back, so TDateTime counts whole days.
    if (Since.empty() || Since == "any") {
        return 0;
    }
    const TCalendarFields parts = DecodeDateTime(Now);
    const TDateTime today = EncodeDateTime(parts.Year, parts.Month, parts.Day);
    if (Since == "today") {
        return today;
    }
    if (Since == "yesterday") {
        return today - 1;
    }
    if (Since == "week") {
        // For a Wednesday, DayOfWeek is 3 and (3 + 6) % 7 is 2, which reaches Monday; for a
        // Sunday, DayOfWeek is 0 and the result reaches back 6 days.
        return today - (parts.DayOfWeek + 6) % 7;  // DayOfWeek counts from Sunday (0)
    }
    if (Since == "month") {
        return EncodeDateTime(parts.Year, parts.Month, 1);
    }
    throw ESoftException("Unknown period \"" + Since + "\"");
}

TFilterItem FilterOf(const httplib::Request& Request, TDateTime Now) {
    TFilterItem filter;
    const int kind = Number<int>(Request, "kind", 0);
    // The range is checked before the cast, so no value outside the TOperKind list reaches the
    // filter.
    if (kind < okNone || kind > okAttributes) {
        throw ESoftException("Unknown operation kind " + std::to_string(kind));
    }
    filter.SetKind(static_cast<TOperKind>(kind));
    filter.SetUserID(Number<std::uint64_t>(Request, "user", 0));
    filter.SetProcID(Number<std::uint64_t>(Request, "proc", 0));
    filter.SetPastDate(SinceDate(Request.get_param_value("since"), Now));
    return filter;
}

// Fetched fresh for each request; an ID that is missing from either dictionary shows as "Unknown".
struct TNames {
    TIdentifiedNameDict<std::uint64_t> Users, Procs;

    std::string User(std::uint64_t ID) const {
        std::string name;
        return Users.TryGetValue(ID, name) ? name : "Unknown";
    }
    std::string Proc(std::uint64_t ID) const {
        std::string name;
        return Procs.TryGetValue(ID, name) ? name : "Unknown";
    }
};

json OperationJson(const TFileOperItem& Item, const TNames& Names) {
    return json{{"id", Item.ID()},
                {"kind", static_cast<int>(Item.Kind())},
                {"kindName", OperKindName(Item.Kind())},
                {"time", OperationTimeText(Item.TimeStamp())},
                {"user", Names.User(Item.UserID())},
                {"process", Names.Proc(Item.ProcID())},
                {"details", OperationDetails(Item)}};
}

json ChronologicalJson(const TChronologicalItem& Item, const TNames& Names) {
    json row = OperationJson(Item, Names);
    row["file"] = Item.FileName();
    // The row's place in the list, for the next page: the exact time value and the ID.
    row["key"] = json{{"t", Item.TimeStamp()}, {"id", Item.ID()}};
    return row;
}

json TreeJson(const TFileTreeItem& Item) {
    return json{{"id", Item.ID()},
                {"name", Item.Name()},
                {"children", Item.Children()},
                {"lastKind", static_cast<int>(Item.LastKind())},
                {"folder", (Item.Attributes() & 0x10) != 0}};
}

// Runs Body, answering its soft failures (unknown node, bad parameter) as 400 with the reason
// and anything else as 500.
template <class Body>
void Answer(httplib::Response& Response, TServiceLog& Log, Body body) {
    // bad_alloc is rethrown instead of being answered; any other std::exception is logged and its
    // text sent with a 500.
    try {
        body();
    } catch (const ESoftException& e) {
        SendError(Response, 400, e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        Log.Error(std::string("Web console: ") + e.what());
        SendError(Response, 500, e.what());
    }
}

}  // namespace

TWebConsole::TWebConsole(THttpServer& Http, IMonitoringServer& Server, IEventStore& Store,
                         IClock& Clock, TServiceLog& Log, TConsoleSessions::TClock SessionClock)
    : FHttp(Http),
      FServer(Server),
      FStore(Store),
      FClock(Clock),
      FLog(Log),
      FSessions(std::move(SessionClock)) {
    // Routes are registered once, at construction, on the server that FHttp hands out.
    AddRoutes();
}

void TWebConsole::AddRoutes() {
    httplib::Server& http = FHttp.Routes();

    // An unknown name gets a 404 with an empty body but keeps the security headers.
    auto asset = [](const std::string& Name, httplib::Response& Response) {
        SetSecurityHeaders(Response);
        const TConsoleAsset* found = FindConsoleAsset(Name);
        if (found == nullptr) {
            Response.status = 404;
            return;
        }
        Response.set_content(std::string(found->Content), std::string(found->MediaType));
    };
    http.Get("/", [asset](const httplib::Request&, httplib::Response& Response) {
        asset("index.html", Response);
    });
    // The pattern allows only letters, digits, '_' and '-' followed by one of three extensions, so
    // no path separator or extra dot reaches FindConsoleAsset.
    http.Get(R"(/console/([A-Za-z0-9_-]+\.(?:js|css|svg)))",
             [asset](const httplib::Request& Request, httplib::Response& Response) {
                 asset(Request.matches[1], Response);
             });

    // The session of the request, or none (then the response says why). Changes need the CSRF
    // token in the header X-CSRF-Token as well.
    auto session = [this](const httplib::Request& Request, httplib::Response& Response,
                          bool Changes) -> std::optional<TConsoleSessions::TSession> {
        // Find also restarts the session's idle time. An unknown or expired cookie gives 401; a
        // valid session without the matching X-CSRF-Token on a changing request gives 403 and a
        // log warning.
        SetSecurityHeaders(Response);
        const auto found = FSessions.Find(CookieValue(Request, kSessionCookie));
        if (!found) {
            SendError(Response, 401, "Not signed in, or the session has ended");
            return std::nullopt;
        }
        if (Changes && !SameSecret(Request.get_header_value("X-CSRF-Token"), found->Csrf)) {
            FLog.Warning("Web console: a request from " + Request.remote_addr +
                         " without the session's CSRF token was refused");
            SendError(Response, 403, "The request does not carry the session's CSRF token");
            return std::nullopt;
        }
        return found;
    };
    const bool tls = FHttp.UsesTls();
    // Path=/console keeps the cookie off other paths, and Secure is added only when the server
    // uses TLS. Clear adds Max-Age=0, which tells the browser to drop the cookie.
    auto cookie = [tls](const std::string& Value, bool Clear) {
        std::string text = std::string(kSessionCookie) + "=" + Value +
                           "; Path=/console; HttpOnly; SameSite=Strict";
        if (tls) {
            text += "; Secure";
        }
        if (Clear) {
            text += "; Max-Age=0";
        }
        return text;
    };

    http.Get("/console/api/session",
             [this](const httplib::Request& Request, httplib::Response& Response) {
                 // The cookie is HttpOnly, so a reloaded page learns its CSRF token here; the
                 // lookup also restarts the idle time.
                 SetSecurityHeaders(Response);
                 const auto found = FSessions.Find(CookieValue(Request, kSessionCookie));
                 json reply{{"signedIn", found.has_value()}, {"version", VersionText()}};
                 if (found) {
                     reply["csrf"] = found->Csrf;
                 }
                 SendJson(Response, reply);
             });
    // Sign-in: a JSON body, which a cross-site form cannot send.
    http.Post("/console/api/session", [this, cookie](const httplib::Request& Request,
                                                     httplib::Response& Response) {
        SetSecurityHeaders(Response);
        // The Content-Type must begin with application/json: "application/json; charset=utf-8"
        // passes, while "text/plain" or a missing header gets 415.
        if (Request.get_header_value("Content-Type").find("application/json") != 0) {
            SendError(Response, 415, "Sign-in takes a JSON body");
            return;
        }
        // Parsing without exceptions yields a discarded value on bad JSON, which fails the
        // is_object test and gets a 400.
        const json body = json::parse(Request.body, nullptr, false);
        if (!body.is_object() || !body.contains("password") || !body["password"].is_string()) {
            SendError(Response, 400, "Sign-in needs the password");
            return;
        }
        if (!FHttp.CheckPassword(body["password"].get<std::string>(), Request.remote_addr)) {
            SendError(Response, 401, "The password is wrong");
            return;
        }
        // Begin may end the least recently used session when kMaxSessions are open.
        const TConsoleSessions::TSession begun = FSessions.Begin();
        FLog.Info("Web console: signed in from " + Request.remote_addr);
        Response.set_header("Set-Cookie", cookie(begun.Token, false));
        SendJson(Response, json{{"signedIn", true}, {"csrf", begun.Csrf}});
    });
    http.Post("/console/api/signout", [this, session, cookie](const httplib::Request& Request,
                                                              httplib::Response& Response) {
        // Signing out counts as a change, so it needs the CSRF token as well as the cookie.
        const auto found = session(Request, Response, true);
        if (!found) {
            return;
        }
        FSessions.End(found->Token);
        FLog.Info("Web console: signed out from " + Request.remote_addr);
        Response.set_header("Set-Cookie", cookie("", true));
        SendJson(Response, json{{"signedIn", false}});
    });

    // Reading: a valid session is enough (nothing here changes anything).
    auto read = [this, session](auto Body) {
        // The session check runs outside Answer, so a refused request never reaches Body.
        return [this, session, Body](const httplib::Request& Request, httplib::Response& Response) {
            if (!session(Request, Response, false)) {
                return;
            }
            Answer(Response, FLog, [&] { Body(Request, Response); });
        };
    };
    auto names = [this] {
        TNames result;
        FServer.GetUsers(result.Users);
        FServer.GetProcs(result.Procs);
        return result;
    };

    http.Get("/console/api/files",
             read([this](const httplib::Request& Request, httplib::Response& Response) {
                 TFileTreeList files;
                 FServer.GetFiles(Number<std::uint64_t>(Request, "parent", 0), files);
                 json rows = json::array();
                 for (const TFileTreeItem* item : files) {
                     rows.push_back(TreeJson(*item));
                 }
                 SendJson(Response, json{{"rows", rows}});
             }));
    http.Get("/console/api/events",
             read([this, names](const httplib::Request& Request, httplib::Response& Response) {
                 TFileOperList events;
                 FServer.GetEvents(Number<std::uint64_t>(Request, "id", 0),
                                   FilterOf(Request, FClock.Now()), events);
                 const TNames known = names();
                 json rows = json::array();
                 for (const TFileOperItem* item : events) {
                     rows.push_back(OperationJson(*item, known));
                 }
                 SendJson(Response, json{{"rows", rows}});
             }));
    http.Get("/console/api/chronological",
             read([this, names](const httplib::Request& Request, httplib::Response& Response) {
                 // FilterOf runs first, so a bad kind or period is refused before the store is
                 // asked.
                 const TFilterItem filter = FilterOf(Request, FClock.Now());
                 const std::int32_t limit =
                     std::clamp(Number<std::int32_t>(Request, "limit", kDefaultPage), 1, kMaxPage);
                 const std::string from = Request.get_param_value("from");
                 // "before" and "end" read backward and "after" and "before" start at a key; "end"
                 // alone gives the last page, and any other value gives the first page.
                 const bool backward = from == "before" || from == "end";
                 TChronologicalKey key;
                 const bool keyed = from == "after" || from == "before";
                 if (keyed) {
                     key.Time = Number<double>(Request, "t", 0);
                     key.ID = Number<std::uint64_t>(Request, "id", 0);
                 }
                 TChronologicalList page;
                 // One more than asked: whether there is a page beyond this one.
                 bool more = false;
                 // With limit 200 the store is asked for 201 rows; getting 201 means more is true
                 // and the surplus row is dropped, which is the first row when reading backward
                 // and the last row otherwise.
                 if (FStore.ChronologicalPage(keyed ? &key : nullptr, backward, limit + 1, filter,
                                              page)) {
                     more = page.Count() > limit;
                     if (more) {
                         page.Delete(backward ? 0 : page.Count() - 1);
                     }
                 } else {
                     // A store that pages only by offset: the page reports where it began.
                     const std::int32_t offset =
                         std::max(0, Number<std::int32_t>(Request, "offset", 0));
                     // Offset paging only goes forward, so the surplus row is always the last one.
                     FServer.GetChronological(limit + 1, offset, filter, page);
                     more = page.Count() > limit;
                     if (more) {
                         page.Delete(page.Count() - 1);
                     }
                 }
                 const TNames known = names();
                 json rows = json::array();
                 for (const TChronologicalItem* item : page) {
                     rows.push_back(ChronologicalJson(*item, known));
                 }
                 SendJson(Response, json{{"rows", rows}, {"more", more}});
             }));
    http.Get("/console/api/find",
             read([this](const httplib::Request& Request, httplib::Response& Response) {
                 TFileTreeList found;
                 FServer.FindFile(Request.get_param_value("pattern"), found);
                 json rows = json::array();
                 for (const TFileTreeItem* item : found) {
                     rows.push_back(TreeJson(*item));
                 }
                 SendJson(Response, json{{"rows", rows}});
             }));
    http.Get("/console/api/log", read([this](const httplib::Request&, httplib::Response& Response) {
                 TCommonLogList log;
                 FServer.GetLog(log);
                 static constexpr const char* kSeverity[] = {"Error", "Warning", "Information"};
                 json rows = json::array();
                 for (const TCommonLogItem* item : log) {
                     // The severity is clamped to 0 to 2, so a value outside that range shows as
                     // Error or Information.
                     rows.push_back(
                         json{{"id", item->ID()},
                              {"time", OperationTimeText(item->TimeStamp())},
                              {"severity", kSeverity[std::clamp<int>(item->Severity(), 0, 2)]},
                              {"message", item->Msg()}});
                 }
                 SendJson(Response, json{{"rows", rows}});
             }));
    http.Get("/console/api/names",
             read([names](const httplib::Request&, httplib::Response& Response) {
                 const TNames known = names();
                 json users = json::array(), procs = json::array();
                 for (const auto& [id, name] : known.Users) {
                     users.push_back(json{{"id", id}, {"name", name}});
                 }
                 for (const auto& [id, name] : known.Procs) {
                     procs.push_back(json{{"id", id}, {"name", name}});
                 }
                 SendJson(Response, json{{"users", users}, {"procs", procs}});
             }));

    // The list as CSV through the service's report writer: a file's operations (id given) or
    // the chronological list, with the same filter, up to the replies' bound.
    http.Get("/console/api/export.csv",
             read([this, names](const httplib::Request& Request, httplib::Response& Response) {
                 // The filter and the names are taken once for the whole export.
                 const TFilterItem filter = FilterOf(Request, FClock.Now());
                 const TNames known = names();
                 TReportTable table;
                 table.Headings = {"Time", "File", "Operation", "Details", "User", "Process"};
                 auto add = [&](const TFileOperItem& Item, const std::string& File) {
                     table.Rows.push_back({OperationTimeText(Item.TimeStamp()), File,
                                           std::string(OperKindName(Item.Kind())),
                                           OperationDetails(Item), known.User(Item.UserID()),
                                           known.Proc(Item.ProcID())});
                 };
                 // With an id, the file's operations come from one GetEvents call, and the caption
                 // uses the file parameter as given.
                 if (Request.has_param("id")) {
                     TFileOperList events;
                     FServer.GetEvents(Number<std::uint64_t>(Request, "id", 0), filter, events);
                     const std::string file = Request.get_param_value("file");
                     table.Caption = "Operations on " + file;
                     for (const TFileOperItem* item : events) {
                         add(*item, file);
                     }
                 } else {
                     table.Caption = "Operations in time order";
                     // By position where the store can, so that the last pages of a long list
                     // cost what the first do; else by offset.
                     std::optional<TChronologicalKey> key;
                     bool keyed = true;
                     // Pages of kMaxPage rows are collected until one comes back short: with 2500
                     // matches the pages hold 1000, 1000 and 500, and the loop stops. Once the
                     // store refuses keyed paging, offset paging is used for the remaining pages,
                     // and offset counts pages in both cases.
                     for (std::int32_t offset = 0; offset < kMaxExportRows; offset += kMaxPage) {
                         TChronologicalList page;
                         if (!keyed || !FStore.ChronologicalPage(key ? &*key : nullptr, false,
                                                                 kMaxPage, filter, page)) {
                             keyed = false;
                             FServer.GetChronological(kMaxPage, offset, filter, page);
                         }
                         for (const TChronologicalItem* item : page) {
                             add(*item, item->FileName());
                         }
                         if (page.Count() < kMaxPage) {
                             break;
                         }
                         const TChronologicalItem& last = *page[page.Count() - 1];
                         // The next keyed page starts after the last row of this one.
                         key = TChronologicalKey{last.TimeStamp(), last.ID()};
                     }
                 }
                 std::ostringstream text;
                 WriteReportTable(table, TReportFormat::CSV, text);
                 Response.set_header("Content-Disposition",
                                     "attachment; filename=\"nimbrel-operations.csv\"");
                 Response.set_content(text.str(), ReportMediaType(TReportFormat::CSV));
             }));

    // The live view: server-sent events, "ops" with the records stored since the last, "missed"
    // with how many this view lost because it fell behind.
    http.Get("/console/api/live", [this, session](const httplib::Request& Request,
                                                  httplib::Response& Response) {
        const auto found = session(Request, Response, false);
        if (!found) {
            return;
        }
        // Returns null once FLive has its maximum number of watchers, and the client then gets a
        // 503.
        std::shared_ptr<TLiveFeed::TWatcher> watcher = FLive.Watch();
        if (!watcher) {
            SendError(Response, 503, "Too many live views are open; close one and try again");
            return;
        }
        // The provider keeps running after the handler returns, so it captures its own copy of the
        // token and the watcher.
        const std::string token = found->Token;
        // Shared because the provider lambda may be copied; it holds the time of the last write,
        // which the keep-alive check measures from.
        auto quiet = std::make_shared<std::chrono::steady_clock::time_point>(
            std::chrono::steady_clock::now());
        // Asks a buffering reverse proxy to pass the events through as they come.
        Response.set_header("X-Accel-Buffering", "no");
        Response.set_chunked_content_provider(
            "text/event-stream",
            [this, watcher, token, quiet](std::size_t Offset, httplib::DataSink& Sink) {
                std::string text;
                if (Offset == 0) {
                    text = "retry: 3000\n: live\n\n";
                }
                const TLiveFeed::TTake take = watcher->Take(1s);
                // A session that ended (signed out, expired) ends its live view too.
                if (take.Closed || !FSessions.Find(token)) {
                    Sink.done();
                    return true;
                }
                if (take.Missed != 0) {
                    text += "event: missed\ndata: " + json{{"missed", take.Missed}}.dump() + "\n\n";
                }
                if (!take.Records.empty()) {
                    json rows = json::array();
                    for (const TOperationRecord& record : take.Records) {
                        // An item is built only so that OperationDetails can format the record as
                        // the other lists do.
                        TFileOperItem item;
                        item.SetKind(record.Kind);
                        item.SetOperInfo(record.Info);
                        rows.push_back(json{{"kind", static_cast<int>(record.Kind)},
                                            {"kindName", OperKindName(record.Kind)},
                                            {"time", OperationTimeText(record.TimeStamp)},
                                            {"file", record.Path},
                                            {"user", record.User},
                                            {"process", record.Process},
                                            {"details", OperationDetails(item)}});
                    }
                    text += "event: ops\ndata: " +
                            rows.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
                }
                const auto now = std::chrono::steady_clock::now();
                // After 15 s without output, a comment line is sent, so a dropped connection makes
                // the write fail.
                if (text.empty() && now - *quiet >= kKeepAlive) {
                    text = ": keep-alive\n\n";
                }
                if (!text.empty()) {
                    *quiet = now;
                    if (!Sink.write(text.data(), text.size())) {
                        return false;
                    }
                }
                return true;
            });
    });
}

}  // namespace nimbrel::service
