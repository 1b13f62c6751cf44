#include "platform/net/MariaDbClient.h"

#include <errmsg.h>
#include <mysql.h>

#include <limits>

namespace zarn {

namespace {

constexpr unsigned int KConnectTimeoutSeconds = 10;
constexpr unsigned int KReadWriteTimeoutSeconds = 30;
// The server's own numbers for a connection it ended: killed, or idle too long.
constexpr std::int32_t KServerKilledConnection = 1927;
constexpr std::int32_t KServerIdleTimeout = 4031;

// The library's global set-up is not thread-safe: it runs once, before the
// first connection of any thread.
void InitClientLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

const char* NullWhenEmpty(const std::string& Text) { return Text.empty() ? nullptr : Text.c_str(); }

}  // namespace

bool IsDBConnectionLost(std::int32_t Code) {
    return Code == KDBServerLost || Code == KDBServerGone || Code == KServerKilledConnection ||
           Code == KServerIdleTimeout;
}

void TKDBResult::Clear() {
    FFieldNames.clear();
    FRecordCount = 0;
    FData.clear();
    FStarts.clear();
}

TKDBConnection::TKDBConnection() { InitClientLibrary(); }

TKDBConnection::~TKDBConnection() { Disconnect(); }

void TKDBConnection::Connect(const TKDBSettings& Settings) {
    Disconnect();
    MYSQL* handle = mysql_init(nullptr);
    if (!handle) {
        FErrorCode = CR_OUT_OF_MEMORY;
        FErrorText = "out of memory for a database connection";
        throw EKDBError(FErrorCode, FErrorText);
    }
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    const unsigned int connectTimeout = KConnectTimeoutSeconds;
    const unsigned int readWriteTimeout = KReadWriteTimeoutSeconds;
    const unsigned int noLocalFiles = 0;
    const my_bool noReconnect = 0;
    mysql_options(handle, MYSQL_OPT_PROTOCOL, &tcp);
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &readWriteTimeout);
    mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &readWriteTimeout);
    mysql_options(handle, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    // A lost connection is reported, never silently made again: the caller's
    // connection thread does that, with the settings of the moment.
    mysql_options(handle, MYSQL_OPT_RECONNECT, &noReconnect);
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, "latin1");
    const unsigned int port = static_cast<unsigned int>(Settings.Port < 0 ? 0 : Settings.Port);
    if (!mysql_real_connect(handle, NullWhenEmpty(Settings.Host), Settings.UserName.c_str(),
                            Settings.Password.c_str(), NullWhenEmpty(Settings.Database), port, nullptr,
                            CLIENT_FOUND_ROWS | CLIENT_INTERACTIVE)) {
        FErrorCode = static_cast<std::int32_t>(mysql_errno(handle));
        FErrorText = mysql_error(handle);
        mysql_close(handle);
        throw EKDBError(FErrorCode, FErrorText);
    }
    FHandle = handle;
    Succeeded();
}

void TKDBConnection::Disconnect() {
    if (!FHandle) return;
    mysql_close(FHandle);
    FHandle = nullptr;
}

void TKDBConnection::Fail() {
    FErrorCode = static_cast<std::int32_t>(mysql_errno(FHandle));
    FErrorText = mysql_error(FHandle);
    if (FErrorCode == 0) {
        FErrorCode = CR_UNKNOWN_ERROR;
        FErrorText = "unknown database error";
    }
    throw EKDBError(FErrorCode, FErrorText);
}

void TKDBConnection::Succeeded() {
    FErrorCode = 0;
    FErrorText.clear();
}

void TKDBConnection::DropResults() {
    while (mysql_more_results(FHandle)) {
        if (mysql_next_result(FHandle) > 0) Fail();
        if (MYSQL_RES* rows = mysql_store_result(FHandle))
            mysql_free_result(rows);
        else if (mysql_field_count(FHandle) != 0)
            Fail();
    }
}

void TKDBConnection::Query(std::string_view Sql, TKDBResult& Result) {
    Result.Clear();
    if (!FHandle) throw EKDBError(FErrorCode = KDBServerGone, FErrorText = "not connected to a server");
    if (mysql_real_query(FHandle, Sql.data(), Sql.size()) != 0) Fail();
    MYSQL_RES* rows = mysql_store_result(FHandle);
    if (!rows) {
        if (mysql_field_count(FHandle) != 0) Fail();
        DropResults();
        Succeeded();
        return;
    }
    const unsigned int fields = mysql_num_fields(rows);
    const my_ulonglong records = mysql_num_rows(rows);
    if (records >
        static_cast<my_ulonglong>(std::numeric_limits<std::int32_t>::max()) / (fields ? fields : 1)) {
        mysql_free_result(rows);
        DropResults();
        FErrorCode = CR_OUT_OF_MEMORY;
        FErrorText = "the result has too many rows (" + std::to_string(records) + ")";
        throw EKDBError(FErrorCode, FErrorText);
    }
    const MYSQL_FIELD* described = mysql_fetch_fields(rows);
    Result.FFieldNames.reserve(fields);
    for (unsigned int f = 0; f < fields; ++f)
        Result.FFieldNames.emplace_back(described[f].name, described[f].name_length);
    Result.FRecordCount = static_cast<std::int32_t>(records);
    Result.FStarts.reserve(static_cast<std::size_t>(records) * fields + 1);
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
        const unsigned long* lengths = mysql_fetch_lengths(rows);
        for (unsigned int f = 0; f < fields; ++f) {
            Result.FStarts.push_back(Result.FData.size());
            if (row[f]) Result.FData.append(row[f], lengths[f]);
        }
    }
    Result.FStarts.push_back(Result.FData.size());
    mysql_free_result(rows);
    DropResults();
    Succeeded();
}

std::int64_t TKDBConnection::Execute(std::string_view Sql) {
    if (!FHandle) throw EKDBError(FErrorCode = KDBServerGone, FErrorText = "not connected to a server");
    if (mysql_real_query(FHandle, Sql.data(), Sql.size()) != 0) Fail();
    if (MYSQL_RES* rows = mysql_store_result(FHandle))
        mysql_free_result(rows);
    else if (mysql_field_count(FHandle) != 0)
        Fail();
    const std::int64_t changed = static_cast<std::int64_t>(mysql_affected_rows(FHandle));
    DropResults();
    Succeeded();
    return changed;
}

void TKDBConnection::ExecuteBatch(std::string_view Sql) {
    if (!FHandle) throw EKDBError(FErrorCode = KDBServerGone, FErrorText = "not connected to a server");
    if (mysql_set_server_option(FHandle, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) Fail();
    std::int32_t code = 0;
    std::string text;
    auto remember = [&] {
        code = static_cast<std::int32_t>(mysql_errno(FHandle));
        text = mysql_error(FHandle);
    };
    // The server runs the statements in order and stops at the first that
    // fails; its error ends the results.
    if (mysql_real_query(FHandle, Sql.data(), Sql.size()) != 0) {
        remember();
    } else {
        for (;;) {
            if (MYSQL_RES* rows = mysql_store_result(FHandle)) {
                mysql_free_result(rows);
            } else if (mysql_field_count(FHandle) != 0) {
                remember();
                break;
            }
            const int next = mysql_next_result(FHandle);
            if (next > 0) remember();
            if (next != 0) break;
        }
    }
    if (code == 0 || !IsDBConnectionLost(code)) {
        if (mysql_set_server_option(FHandle, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0) {
            // Left on, the next caller could chain statements: the connection
            // goes, and the caller's reconnect starts a clean one.
            if (code == 0) remember();
            Disconnect();
            code = KDBServerLost;
        }
    }
    if (code != 0) {
        FErrorCode = code;
        FErrorText = text;
        throw EKDBError(FErrorCode, FErrorText);
    }
    Succeeded();
}

}  // namespace zarn
