// One libpq connection with the few calls the PostgreSQL store needs: statements with text
// parameters, their results, and COPY FROM STDIN. Not safe for concurrent use: its owner
// serialises the calls.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::service {

// A failure of the database or of the connection to it. Broken is true when the connection is
// gone (the server stopped or the network failed), as opposed to a statement the server refused.
class EPostgresqlError : public std::runtime_error {
  public:
    EPostgresqlError(const std::string& Message, bool Broken, std::string SqlState = {})
        : std::runtime_error(Message), FBroken(Broken), FSqlState(std::move(SqlState)) {}
    bool Broken() const { return FBroken; }
    // The server's SQLSTATE code ("23514": a check failed, such as a row no partition takes).
    const std::string& SqlState() const { return FSqlState; }

  private:
    bool FBroken;
    std::string FSqlState;
};

// A result, cleared on every path.
class TPgResult {
  public:
    explicit TPgResult(PGresult* Result) : FResult(Result) {}
    ~TPgResult() { PQclear(FResult); }
    TPgResult(TPgResult&& Other) noexcept : FResult(Other.FResult) { Other.FResult = nullptr; }
    TPgResult(const TPgResult&) = delete;
    TPgResult& operator=(const TPgResult&) = delete;
    TPgResult& operator=(TPgResult&&) = delete;

    int Rows() const { return PQntuples(FResult); }
    bool Null(int Row, int Column) const { return PQgetisnull(FResult, Row, Column) != 0; }
    std::string_view Text(int Row, int Column) const {
        return {PQgetvalue(FResult, Row, Column),
                static_cast<std::size_t>(PQgetlength(FResult, Row, Column))};
    }
    std::int64_t Int(int Row, int Column) const;
    double Real(int Row, int Column) const;
    // The number of rows a command changed.
    std::uint64_t Affected() const;

  private:
    PGresult* FResult;
};

// A parameter: text, or NULL.
using TPgParam = std::optional<std::string>;

class TPgConnection {
  public:
    // Connects with a libpq connection string or URI; raises EPostgresqlError when it cannot.
    explicit TPgConnection(const std::string& ConnectionString);
    ~TPgConnection();
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // Connects again when the connection broke (the server restarted); raises when it cannot.
    void EnsureConnected();

    // Runs one or more statements without parameters.
    void Exec(const char* Sql);
    TPgResult Query(const char* Sql, const std::vector<TPgParam>& Params = {});

    // COPY ... FROM STDIN in text format: Begin, Put the rows (each ending in "\n"), End.
    void BeginCopy(const char* Sql);
    void PutCopy(std::string_view Data);
    void EndCopy();

    // Rolls back whatever transaction is open; never raises.
    void RollbackQuietly() noexcept;
    bool Broken() const { return PQstatus(FConnection) != CONNECTION_OK; }

  private:
    [[noreturn]] void Fail(const std::string& What, PGresult* Result);
    PGconn* FConnection = nullptr;
};

// Text the server takes: a database's text is valid UTF-8 without NUL, while a Linux name may
// be any bytes. Each invalid byte and each NUL becomes U+FFFD, so that one odd name cannot make
// a whole batch refused. Valid text comes back unchanged.
std::string ValidText(std::string_view Text);

// Appends Text (made valid as ValidText does) to Row escaped for COPY's text format.
void AppendCopyText(std::string& Row, std::string_view Text);

// A float8 in text that reads back as the same double.
std::string RealText(double Value);

}  // namespace nimbrel::service
