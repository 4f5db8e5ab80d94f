#include "store/postgresql_connection.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace nimbrel::service {

std::int64_t TPgResult::Int(int Row, int Column) const {
    const std::string_view text = Text(Row, Column);
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

double TPgResult::Real(int Row, int Column) const {
    return std::strtod(PQgetvalue(FResult, Row, Column), nullptr);
}

std::uint64_t TPgResult::Affected() const {
    const char* text = PQcmdTuples(FResult);
    return text[0] == '\0' ? 0 : std::strtoull(text, nullptr, 10);
}

TPgConnection::TPgConnection(const std::string& ConnectionString) {
    FConnection = PQconnectdb(ConnectionString.c_str());
    if (FConnection == nullptr) {
        throw EPostgresqlError("Cannot connect to PostgreSQL: no memory", true);
    }
    if (PQstatus(FConnection) != CONNECTION_OK) {
        std::string message = PQerrorMessage(FConnection);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        PQfinish(FConnection);
        throw EPostgresqlError("Cannot connect to PostgreSQL: " + message, true);
    }
    // Notices (such as "relation already exists, skipping") are not the service's concern.
    PQsetNoticeProcessor(FConnection, [](void*, const char*) {}, nullptr);
}

TPgConnection::~TPgConnection() { PQfinish(FConnection); }

void TPgConnection::EnsureConnected() {
    if (PQstatus(FConnection) == CONNECTION_OK) {
        return;
    }
    PQreset(FConnection);
    if (PQstatus(FConnection) != CONNECTION_OK) {
        Fail("cannot connect again", nullptr);
    }
}

void TPgConnection::Fail(const std::string& What, PGresult* Result) {
    std::string message = Result != nullptr ? PQresultErrorMessage(Result) : "";
    if (message.empty()) {
        message = PQerrorMessage(FConnection);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    const char* state = Result != nullptr ? PQresultErrorField(Result, PG_DIAG_SQLSTATE) : nullptr;
    std::string sqlState = state != nullptr ? state : "";
    PQclear(Result);
    throw EPostgresqlError("PostgreSQL: " + What + ": " + message, Broken(), std::move(sqlState));
}

void TPgConnection::Exec(const char* Sql) {
    PGresult* result = PQexec(FConnection, Sql);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Fail("statement failed", result);
    }
    PQclear(result);
}

TPgResult TPgConnection::Query(const char* Sql, const std::vector<TPgParam>& Params) {
    std::vector<const char*> values;
    values.reserve(Params.size());
    for (const TPgParam& param : Params) {
        values.push_back(param ? param->c_str() : nullptr);
    }
    PGresult* result = PQexecParams(FConnection, Sql, static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Fail("statement failed", result);
    }
    return TPgResult(result);
}

void TPgConnection::BeginCopy(const char* Sql) {
    PGresult* result = PQexec(FConnection, Sql);
    if (PQresultStatus(result) != PGRES_COPY_IN) {
        Fail("COPY failed", result);
    }
    PQclear(result);
}

void TPgConnection::PutCopy(std::string_view Data) {
    if (PQputCopyData(FConnection, Data.data(), static_cast<int>(Data.size())) != 1) {
        Fail("COPY failed", nullptr);
    }
}

void TPgConnection::EndCopy() {
    if (PQputCopyEnd(FConnection, nullptr) != 1) {
        Fail("COPY failed", nullptr);
    }
    PGresult* result = PQgetResult(FConnection);
    const ExecStatusType status = PQresultStatus(result);
    // Drain whatever follows, so that the connection is ready for the next command.
    for (PGresult* more = PQgetResult(FConnection); more != nullptr;
         more = PQgetResult(FConnection)) {
        PQclear(more);
    }
    if (status != PGRES_COMMAND_OK) {
        Fail("COPY failed", result);
    }
    PQclear(result);
}

void TPgConnection::RollbackQuietly() noexcept {
    if (PQtransactionStatus(FConnection) == PQTRANS_ACTIVE) {
        // A COPY left in the middle: end it with an error so that the server gives up on it.
        PQputCopyEnd(FConnection, "abandoned");
        for (PGresult* more = PQgetResult(FConnection); more != nullptr;
             more = PQgetResult(FConnection)) {
            PQclear(more);
        }
    }
    if (PQtransactionStatus(FConnection) != PQTRANS_IDLE) {
        PQclear(PQexec(FConnection, "ROLLBACK"));
    }
}

void AppendCopyText(std::string& Row, std::string_view Text) {
    for (const char c : Text) {
        switch (c) {
            case '\\': Row += "\\\\"; break;
            case '\t': Row += "\\t"; break;
            case '\n': Row += "\\n"; break;
            case '\r': Row += "\\r"; break;
            default: Row += c;
        }
    }
}

std::string RealText(double Value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, Value);
    return std::string(text, error == std::errc() ? end : text);
}

}  // namespace nimbrel::service
