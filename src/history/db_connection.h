#pragma once
// Internal to the history library: the one way its operations open the database.

#include <SQLiteCpp/Database.h>

#include <string>

#include "records/json.h"

namespace tp::history_detail {

/// A fresh read-write connection to DB_PATH (created when absent) that waits for locks.
SQLite::Database open_connection();

/// The upsert a save runs (24 parameters, in the order the saves bind them); benchmarks run it
/// bare to compare.
const char* upsert_sql();

/// The text of a value when it is truthy, else the empty text.
std::string text_of(const Json& v);

}  // namespace tp::history_detail
