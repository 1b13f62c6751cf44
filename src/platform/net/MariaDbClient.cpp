#include "platform/net/MariaDbClient.h"

#include <errmsg.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/net/MariaDbApi.h"
#include "utils/ProgramModules.h"

namespace zarn {

namespace {

constexpr unsigned int KConnectTimeoutSeconds = 10;
constexpr unsigned int KReadWriteTimeoutSeconds = 30;
// The server's own numbers for a connection it ended: killed, or idle too long.
constexpr std::int32_t KServerKilledConnection = 1927;
constexpr std::int32_t KServerIdleTimeout = 4031;

// The calls of a connection that exists (the module is loaded).
const TKMariaDbApi& Db() {
    std::string why;
    return *MariaDbApi(why);
}

const char* NullWhenEmpty(const std::string& Text) { return Text.empty() ? nullptr : Text.c_str(); }

}  // namespace

bool IsDBConnectionLost(std::int32_t Code) {
    return Code == KDBServerLost || Code == KDBServerGone || Code == KServerKilledConnection ||
           Code == KServerIdleTimeout;
}

void TKDBResult::Clear() {
    std::vector<std::string>().swap(FFieldNames);
    FRecordCount = 0;
    std::string().swap(FData);
    std::vector<std::size_t>().swap(FStarts);
    std::vector<std::pair<std::size_t, std::string>>().swap(FLong);
}

std::size_t TKDBResult::LongAt(std::size_t K) const {
    if (FLong.empty() || FStarts[K] != FStarts[K + 1]) return FLong.size();
    const auto found = std::lower_bound(FLong.begin(), FLong.end(), K,
                                        [](const auto& Entry, std::size_t Key) { return Entry.first < Key; });
    return found != FLong.end() && found->first == K ? static_cast<std::size_t>(found - FLong.begin())
                                                     : FLong.size();
}

std::optional<std::string> TKDBResult::TakeLongValue(std::int32_t Record, std::int32_t Field) {
    const std::size_t at = LongAt(Index(Record, Field));
    if (at == FLong.size()) return std::nullopt;
    return std::exchange(FLong[at].second, std::string());
}

void TKDBResult::Add(const char* Value, std::size_t Length) {
    const std::size_t k = FStarts.size();
    FStarts.push_back(FData.size());
    if (!Value) return;
    if (Length >= KLongValueBytes)
        FLong.emplace_back(k, std::string(Value, Length));
    else
        FData.append(Value, Length);
}

// The library's global set-up is not thread-safe: it runs once, with the
// loading of the module, before the first connection of any thread.
const TKMariaDbApi* MariaDbApi(std::string& Why) {
    static const TKProgramModule module(KMariaDbModuleName, KMariaDbEntryName);
    static const auto* api = [] {
        std::string why;
        const auto* loaded = static_cast<const TKMariaDbApi*>(module.Interface(why));
        if (loaded) loaded->LibraryInit(0, nullptr, nullptr);
        return loaded;
    }();
    if (!api) module.Interface(Why);
    return api;
}

TKDBConnection::TKDBConnection() {
    std::string why;
    MariaDbApi(why);
}

TKDBConnection::~TKDBConnection() { Disconnect(); }

void TKDBConnection::Connect(const TKDBSettings& Settings) {
    Disconnect();
    std::string why;
    if (!MariaDbApi(why)) {
        FErrorCode = CR_UNKNOWN_ERROR;
        FErrorText = why;
        throw EKDBError(FErrorCode, FErrorText);
    }
    MYSQL* handle = Db().Init(nullptr);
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
    Db().Options(handle, MYSQL_OPT_PROTOCOL, &tcp);
    Db().Options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    Db().Options(handle, MYSQL_OPT_READ_TIMEOUT, &readWriteTimeout);
    Db().Options(handle, MYSQL_OPT_WRITE_TIMEOUT, &readWriteTimeout);
    Db().Options(handle, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    // A lost connection is reported, never silently made again: the caller's
    // connection thread does that, with the settings of the moment.
    Db().Options(handle, MYSQL_OPT_RECONNECT, &noReconnect);
    Db().Options(handle, MYSQL_SET_CHARSET_NAME, "latin1");
    const unsigned int port = static_cast<unsigned int>(Settings.Port < 0 ? 0 : Settings.Port);
    if (!Db().RealConnect(handle, NullWhenEmpty(Settings.Host), Settings.UserName.c_str(),
                            Settings.Password.c_str(), NullWhenEmpty(Settings.Database), port, nullptr,
                            CLIENT_FOUND_ROWS | CLIENT_INTERACTIVE)) {
        FErrorCode = static_cast<std::int32_t>(Db().Errno(handle));
        FErrorText = Db().Error(handle);
        Db().Close(handle);
        throw EKDBError(FErrorCode, FErrorText);
    }
    FHandle = handle;
    Succeeded();
}

void TKDBConnection::Disconnect() {
    if (!FHandle) return;
    Db().Close(FHandle);
    FHandle = nullptr;
}

int TKDBConnection::Socket() const { return FHandle ? static_cast<int>(Db().GetSocket(FHandle)) : -1; }

void TKDBConnection::Fail() {
    FErrorCode = static_cast<std::int32_t>(Db().Errno(FHandle));
    FErrorText = Db().Error(FHandle);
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
    while (Db().MoreResults(FHandle)) {
        if (Db().NextResult(FHandle) > 0) Fail();
        if (MYSQL_RES* rows = Db().StoreResult(FHandle))
            Db().FreeResult(rows);
        else if (Db().FieldCount(FHandle) != 0)
            Fail();
    }
}

void TKDBConnection::Query(std::string_view Sql, TKDBResult& Result) {
    Result.Clear();
    if (!FHandle) throw EKDBError(FErrorCode = KDBServerGone, FErrorText = "not connected to a server");
    if (Db().RealQuery(FHandle, Sql.data(), Sql.size()) != 0) Fail();
    // The rows are read one at a time as they come, not stored by the library
    // first: a value of 100 MB was copied three times on its way to a field pin
    // (the library's store, this result, the pin's text). A long value now
    // gets a text of its own here, which the answer takes over.
    MYSQL_RES* rows = Db().UseResult(FHandle);
    if (!rows) {
        if (Db().FieldCount(FHandle) != 0) Fail();
        DropResults();
        Succeeded();
        return;
    }
    const unsigned int fields = Db().NumFields(rows);
    const MYSQL_FIELD* described = Db().FetchFields(rows);
    Result.FFieldNames.reserve(fields);
    for (unsigned int f = 0; f < fields; ++f)
        Result.FFieldNames.emplace_back(described[f].name, described[f].name_length);
    const std::uint64_t most =
        static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) / (fields ? fields : 1);
    std::uint64_t records = 0;
    while (MYSQL_ROW row = Db().FetchRow(rows)) {
        if (++records > most) {
            // The rest is read (and dropped) as the result is freed.
            Db().FreeResult(rows);
            DropResults();
            Result.Clear();
            FErrorCode = CR_OUT_OF_MEMORY;
            FErrorText = "the result has too many rows (more than " + std::to_string(most) + ")";
            throw EKDBError(FErrorCode, FErrorText);
        }
        const unsigned long* lengths = Db().FetchLengths(rows);
        for (unsigned int f = 0; f < fields; ++f) Result.Add(row[f], lengths[f]);
    }
    // A row that could not be read (a lost connection, the deadline) ends the rows early.
    if (const unsigned int code = Db().Errno(FHandle); code != 0) {
        FErrorCode = static_cast<std::int32_t>(code);
        FErrorText = Db().Error(FHandle);
        Result.Clear();
        Db().FreeResult(rows);
        throw EKDBError(FErrorCode, FErrorText);
    }
    Result.FRecordCount = static_cast<std::int32_t>(records);
    Result.FStarts.push_back(Result.FData.size());
    Db().FreeResult(rows);
    DropResults();
    Succeeded();
}

std::int64_t TKDBConnection::Execute(std::string_view Sql) {
    if (!FHandle) throw EKDBError(FErrorCode = KDBServerGone, FErrorText = "not connected to a server");
    if (Db().RealQuery(FHandle, Sql.data(), Sql.size()) != 0) Fail();
    if (MYSQL_RES* rows = Db().StoreResult(FHandle))
        Db().FreeResult(rows);
    else if (Db().FieldCount(FHandle) != 0)
        Fail();
    const std::int64_t changed = static_cast<std::int64_t>(Db().AffectedRows(FHandle));
    DropResults();
    Succeeded();
    return changed;
}

void TKDBConnection::ExecuteBatch(std::string_view Sql) {
    if (!FHandle) throw EKDBError(FErrorCode = KDBServerGone, FErrorText = "not connected to a server");
    if (Db().SetServerOption(FHandle, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) Fail();
    std::int32_t code = 0;
    std::string text;
    auto remember = [&] {
        code = static_cast<std::int32_t>(Db().Errno(FHandle));
        text = Db().Error(FHandle);
    };
    // The server runs the statements in order and stops at the first that
    // fails; its error ends the results.
    if (Db().RealQuery(FHandle, Sql.data(), Sql.size()) != 0) {
        remember();
    } else {
        for (;;) {
            if (MYSQL_RES* rows = Db().StoreResult(FHandle)) {
                Db().FreeResult(rows);
            } else if (Db().FieldCount(FHandle) != 0) {
                remember();
                break;
            }
            const int next = Db().NextResult(FHandle);
            if (next > 0) remember();
            if (next != 0) break;
        }
    }
    if (code == 0 || !IsDBConnectionLost(code)) {
        if (Db().SetServerOption(FHandle, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0) {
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
