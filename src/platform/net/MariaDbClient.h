// A client connection to a MariaDB or MySQL server, on libmariadb.
//
// Always TCP (a host "localhost" goes to its port as well, never to the local
// socket), with the found-rows and interactive capabilities, a connect
// time-out of 10 s and read and write time-outs of 30 s: a server that stops
// answering ends the statement with a lost connection (2013) instead of
// holding the caller for ever. Texts travel in the connection character set
// latin1, which the server treats as Windows-1252, the program's own text
// encoding. The server may not read files of this machine (LOCAL INFILE off),
// and chained statements run only inside ExecuteBatch.
//
// One thread at a time uses a connection (the Database node's connection
// thread, which connects, disconnects and runs the statements, under Lock);
// only Socket's descriptor is shut down from another thread, to cut off a
// statement that passed its deadline.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Errors.h"

struct st_mysql;

namespace zarn {

// The client's error numbers for a connection that is gone: lost during a
// statement, and gone before it started.
constexpr std::int32_t KDBServerLost = 2013;
constexpr std::int32_t KDBServerGone = 2006;

// A failure of the server or of the client library: its number and text.
class EKDBError : public EKError {
public:
    EKDBError(std::int32_t ACode, const std::string& Message) : EKError(Message), Code(ACode) {}
    std::int32_t Code;
};

// True for the error numbers that mean the connection is no longer usable
// (lost, gone, or ended by the server), after which it must be made again.
bool IsDBConnectionLost(std::int32_t Code);

struct TKDBSettings {
    std::string Host;
    std::int32_t Port = 3306;
    std::string Database;
    std::string UserName;
    std::string Password;
};

// The rows of a query, read in full: field names, and every value as text (a
// NULL as an empty text).
class TKDBResult {
public:
    // A value of this many bytes and more is held in a text of its own, which
    // TakeLongValue hands over without a copy; shorter ones share one buffer.
    static constexpr std::size_t KLongValueBytes = std::size_t{64} << 10;
    std::int32_t FieldCount() const { return static_cast<std::int32_t>(FFieldNames.size()); }
    std::int32_t RecordCount() const { return FRecordCount; }
    const std::vector<std::string>& FieldNames() const { return FFieldNames; }
    // Unchecked: 0 <= Record < RecordCount, 0 <= Field < FieldCount.
    std::string_view Value(std::int32_t Record, std::int32_t Field) const {
        const std::size_t k = Index(Record, Field);
        if (const std::size_t at = LongAt(k); at < FLong.size()) return FLong[at].second;
        return std::string_view(FData).substr(FStarts[k], FStarts[k + 1] - FStarts[k]);
    }
    // The value's own text when it is long (it is left empty), else nothing:
    // the caller copies Value.
    std::optional<std::string> TakeLongValue(std::int32_t Record, std::int32_t Field);
    // No fields and no rows, and the memory they took given back (a cleared
    // result of 100 MB kept its buffers, which went only with the object,
    // wherever that was).
    void Clear();

private:
    friend class TKDBConnection;
    std::size_t Index(std::int32_t Record, std::int32_t Field) const {
        return static_cast<std::size_t>(Record) * FFieldNames.size() + static_cast<std::size_t>(Field);
    }
    // Where value K is in FLong (FLong.size() when it is short).
    std::size_t LongAt(std::size_t K) const;
    void Add(const char* Value, std::size_t Length);
    std::vector<std::string> FFieldNames;
    std::int32_t FRecordCount = 0;
    std::string FData;                                       // every short value, record by record
    std::vector<std::size_t> FStarts;                        // where each value starts in FData, and the end
    std::vector<std::pair<std::size_t, std::string>> FLong;  // the long values by index, in order
};

class TKDBConnection {
public:
    TKDBConnection();
    ~TKDBConnection();
    TKDBConnection(const TKDBConnection&) = delete;
    TKDBConnection& operator=(const TKDBConnection&) = delete;

    // Disconnects first when connected. Raises EKDBError with the server's or
    // the library's message when it fails.
    void Connect(const TKDBSettings& Settings);
    // Nothing when not connected.
    void Disconnect();
    bool Connected() const { return FHandle != nullptr; }

    // Runs one statement and reads all its rows into Result (cleared first);
    // a statement without rows leaves it empty.
    void Query(std::string_view Sql, TKDBResult& Result);
    // Runs one statement; its rows, if any, are dropped. The rows it changed
    // (found, for an UPDATE).
    std::int64_t Execute(std::string_view Sql);
    // Runs a text of statements separated by ";", which the server splits
    // (quotes and comments respected), one after another, and stops at the
    // first failure, which it raises. Chained statements are allowed only for
    // the time of this call.
    void ExecuteBatch(std::string_view Sql);

    // The connection's socket, -1 when not connected. Shutting it down from
    // another thread (under no lock) ends a statement that waits for the
    // server with a lost connection: an overall deadline for a statement,
    // where the library's own time-outs hold for each read.
    int Socket() const;

    // The last call's error number (0: none) and text.
    std::int32_t ErrorCode() const { return FErrorCode; }
    const std::string& ErrorText() const { return FErrorText; }

    // Held by the user of the moment. Not taken by the calls themselves.
    std::mutex Lock;

private:
    [[noreturn]] void Fail();
    void Succeeded();
    // Reads and drops the results still waiting after a statement.
    void DropResults();

    st_mysql* FHandle = nullptr;
    std::int32_t FErrorCode = 0;
    std::string FErrorText;
};

}  // namespace zarn
