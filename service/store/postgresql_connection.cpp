/*
 * Wraps libpq calls so that every failure becomes an EPostgresqlError carrying the server's
 * message, its SQLSTATE and whether the connection is gone, and prepares text for the server and
 * for COPY. Exec, Query, BeginCopy, PutCopy and EndCopy all send failures through Fail, which
 * frees the failed result before raising, while a successful Query hands its result to TPgResult,
 * which frees it. A COPY must run Begin, Put, End in that order on one connection, and
 * RollbackQuietly can end one left half done. ValidText and AppendCopyText share the UTF-8 check
 * in SequenceLength.
 */
#include "store/postgresql_connection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace nimbrel::service {

// Parses the value's text as a decimal integer; text that does not parse, such as a NULL's empty
// text, leaves 0.
std::int64_t TPgResult::Int(int Row, int Column) const {
    const std::string_view text = Text(Row, Column);
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// strtod reads the leading number of the text and yields 0 when there is none.
double TPgResult::Real(int Row, int Column) const {
    return std::strtod(PQgetvalue(FResult, Row, Column), nullptr);
}

// PQcmdTuples gives an empty string for a command that reports no row count, counted here as 0;
// for an UPDATE that changed 12 rows it gives "12".
std::uint64_t TPgResult::Affected() const {
    const char* text = PQcmdTuples(FResult);
    return text[0] == '\0' ? 0 : std::strtoull(text, nullptr, 10);
}

// PQconnectdb returns null only when libpq had no memory; every other failure shows in the status.
TPgConnection::TPgConnection(const std::string& ConnectionString) {
    FConnection = PQconnectdb(ConnectionString.c_str());
    if (FConnection == nullptr) {
        throw EPostgresqlError("Cannot connect to PostgreSQL: no memory", true);
    }
    if (PQstatus(FConnection) != CONNECTION_OK) {
        // The server's message ends in a newline; trailing newlines and spaces are cut so that it
        // reads as one line.
        std::string message = PQerrorMessage(FConnection);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        // A throwing constructor runs no destructor, so the half-made connection is finished here.
        PQfinish(FConnection);
        throw EPostgresqlError("Cannot connect to PostgreSQL: " + message, true);
    }
    // Notices (such as "relation already exists, skipping") are not the service's concern.
    PQsetNoticeProcessor(FConnection, [](void*, const char*) {}, nullptr);
}

TPgConnection::~TPgConnection() { PQfinish(FConnection); }

// A connection still OK is left alone, so calling this before every statement costs a status
// check; PQreset closes the socket and connects again with the first connection's parameters.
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
    // The result's own message is the more precise one; without a result, or when it has none, the
    // connection's last message takes its place.
    std::string message = Result != nullptr ? PQresultErrorMessage(Result) : "";
    if (message.empty()) {
        message = PQerrorMessage(FConnection);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    // Only a result carries an SQLSTATE; a failure without one gets an empty code, which
    // AddOperations does not retry.
    const char* state = Result != nullptr ? PQresultErrorField(Result, PG_DIAG_SQLSTATE) : nullptr;
    std::string sqlState = state != nullptr ? state : "";
    // No caller sees the failed result, so it is cleared before raising; PQclear accepts null.
    PQclear(Result);
    // Broken is read after the failure, so a statement that failed because the server went away
    // reports a broken connection.
    throw EPostgresqlError("PostgreSQL: " + What + ": " + message, Broken(), std::move(sqlState));
}

// PQexec runs every statement of a semicolon-separated string and reports the last result; the
// schema steps rely on this, and a failing statement stops the rest.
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
    // An empty optional becomes a null pointer, which libpq sends as SQL NULL; parameter types are
    // left for the server to infer, hence casts such as $1::bigint in the statements.
    for (const TPgParam& param : Params) {
        values.push_back(param ? param->c_str() : nullptr);
    }
    // Parameters and result are both in text format, the trailing 0 choosing text results.
    PGresult* result = PQexecParams(FConnection, Sql, static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Fail("statement failed", result);
    }
    // From here on the result belongs to TPgResult.
    return TPgResult(result);
}

void TPgConnection::BeginCopy(const char* Sql) {
    PGresult* result = PQexec(FConnection, Sql);
    // Anything but the COPY IN state, a plain command success included, means the server is not
    // waiting for rows.
    if (PQresultStatus(result) != PGRES_COPY_IN) {
        Fail("COPY failed", result);
    }
    PQclear(result);
}

void TPgConnection::PutCopy(std::string_view Data) {
    // PQputCopyData returns 1 when the data is queued; anything else is raised as a failure.
    if (PQputCopyData(FConnection, Data.data(), static_cast<int>(Data.size())) != 1) {
        Fail("COPY failed", nullptr);
    }
}

void TPgConnection::EndCopy() {
    if (PQputCopyEnd(FConnection, nullptr) != 1) {
        Fail("COPY failed", nullptr);
    }
    // The first result after the end is the COPY command's own, and its status decides success.
    PGresult* result = PQgetResult(FConnection);
    const ExecStatusType status = PQresultStatus(result);
    // Drain whatever follows, so that the connection is ready for the next command.
    for (PGresult* more = PQgetResult(FConnection); more != nullptr;
         more = PQgetResult(FConnection)) {
        PQclear(more);
    }
    // Checked only after draining, so the connection can take another command even when Fail
    // raises.
    if (status != PGRES_COMMAND_OK) {
        Fail("COPY failed", result);
    }
    PQclear(result);
}

void TPgConnection::RollbackQuietly() noexcept {
    // PQTRANS_ACTIVE means a command is still running, which for this class is a COPY whose End
    // never came.
    if (PQtransactionStatus(FConnection) == PQTRANS_ACTIVE) {
        // A COPY left in the middle: end it with an error so that the server gives up on it.
        PQputCopyEnd(FConnection, "abandoned");
        for (PGresult* more = PQgetResult(FConnection); more != nullptr;
             more = PQgetResult(FConnection)) {
            PQclear(more);
        }
    }
    // Inside a transaction, failed or not, ROLLBACK ends it; its result and any error are dropped,
    // and an idle connection needs nothing.
    if (PQtransactionStatus(FConnection) != PQTRANS_IDLE) {
        PQclear(PQexec(FConnection, "ROLLBACK"));
    }
}

namespace {

// The length of the valid UTF-8 sequence at Text[At], or 0.
std::size_t SequenceLength(std::string_view Text, std::size_t At) {
    const auto byte = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
    const unsigned char first = byte(At);
    // NUL (0x00) is refused here, so ValidText replaces it.
    if (first >= 0x01 && first < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall through to 0.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        // After 0xE0 the second byte must be at least 0xA0 (no overlong forms), after 0xED at most
        // 0x9F (no surrogates U+D800 to U+DFFF).
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        // After 0xF0 the second byte must be at least 0x90, after 0xF4 at most 0x8F, so nothing
        // above U+10FFFF passes.
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (At + length > Text.size()) {
        return 0;
    }
    if (byte(At + 1) < low || byte(At + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(At + i) < 0x80 || byte(At + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

// Each byte that starts no valid sequence becomes one U+FFFD and the scan resumes at the next
// byte: "a\xE2\x82" gives "a" and two replacement characters, as the cut-off 0xE2 fails and 0x82
// is a lone continuation byte.
std::string ValidText(std::string_view Text) {
    std::string valid;
    valid.reserve(Text.size());
    for (std::size_t at = 0; at < Text.size();) {
        const std::size_t length = SequenceLength(Text, at);
        if (length == 0) {
            // U+FFFD in UTF-8.
            valid += "\xEF\xBF\xBD";
            ++at;
        } else {
            valid.append(Text.substr(at, length));
            at += length;
        }
    }
    return valid;
}

void AppendCopyText(std::string& Row, std::string_view Text) {
    // Text whose chars are all positive and none a backslash, tab, newline or carriage return is
    // appended as it is; where char is signed, every byte from 0x80 counts as not positive and
    // sends the text through ValidText.
    const bool plain = std::all_of(Text.begin(), Text.end(), [](char c) {
        return c > 0 && c != '\\' && c != '\t' && c != '\n' && c != '\r';
    });
    if (plain) {
        Row.append(Text);
        return;
    }
    // COPY's text format reads a backslash as an escape and a tab or newline as a column or row
    // end, so these become two characters each: a tab becomes a backslash and "t".
    for (const char c : ValidText(Text)) {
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
    // to_chars without a format gives the shortest text that reads back as the same double, such
    // as "0.1"; on an error the text is empty.
    const auto [end, error] = std::to_chars(text, text + sizeof text, Value);
    return std::string(text, error == std::errc() ? end : text);
}

}  // namespace nimbrel::service
