// The calls of libmariadb the database client makes, through a table that a
// module of its own fills (bin/libzarn_mariadb.so, see utils/ProgramModules.h):
// libmariadb and the TLS libraries it needs are loaded with the first database
// connection, not by every run.
#pragma once

#include <mysql.h>

#include <string>

namespace zarn {

struct TKMariaDbApi {
    decltype(&::mysql_server_init) LibraryInit;
    decltype(&::mysql_init) Init;
    decltype(&::mysql_options) Options;
    decltype(&::mysql_real_connect) RealConnect;
    decltype(&::mysql_errno) Errno;
    decltype(&::mysql_error) Error;
    decltype(&::mysql_close) Close;
    decltype(&::mysql_more_results) MoreResults;
    decltype(&::mysql_next_result) NextResult;
    decltype(&::mysql_store_result) StoreResult;
    decltype(&::mysql_use_result) UseResult;
    decltype(&::mysql_free_result) FreeResult;
    decltype(&::mysql_field_count) FieldCount;
    decltype(&::mysql_real_query) RealQuery;
    decltype(&::mysql_num_fields) NumFields;
    decltype(&::mysql_num_rows) NumRows;
    decltype(&::mysql_fetch_fields) FetchFields;
    decltype(&::mysql_fetch_row) FetchRow;
    decltype(&::mysql_fetch_lengths) FetchLengths;
    decltype(&::mysql_affected_rows) AffectedRows;
    decltype(&::mysql_set_server_option) SetServerOption;
    decltype(&::mysql_get_socket) GetSocket;
};

// The table, loaded on the first call (from any thread); null when the module
// cannot be loaded, with the reason in Why.
const TKMariaDbApi* MariaDbApi(std::string& Why);

inline constexpr const char* KMariaDbModuleName = "libzarn_mariadb.so";
inline constexpr const char* KMariaDbEntryName = "zarn_mariadb_api";

}  // namespace zarn
