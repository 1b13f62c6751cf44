// The module bin/libzarn_mariadb.so: libmariadb's calls for the database
// client (see MariaDbApi.h). Only MariaDbApi() loads it.
#include "platform/net/MariaDbApi.h"

extern "C" __attribute__((visibility("default"))) void* zarn_mariadb_api() {
    static const zarn::TKMariaDbApi api{
        &::mysql_server_init,   &::mysql_init,          &::mysql_options,
        &::mysql_real_connect,  &::mysql_errno,         &::mysql_error,
        &::mysql_close,         &::mysql_more_results,  &::mysql_next_result,
        &::mysql_store_result,  &::mysql_use_result,    &::mysql_free_result,
        &::mysql_field_count,   &::mysql_real_query,    &::mysql_num_fields,
        &::mysql_num_rows,      &::mysql_fetch_fields,  &::mysql_fetch_row,
        &::mysql_fetch_lengths, &::mysql_affected_rows, &::mysql_set_server_option,
        &::mysql_get_socket,
    };
    return const_cast<zarn::TKMariaDbApi*>(&api);
}
