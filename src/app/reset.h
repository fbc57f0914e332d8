#pragma once
// The local data reset of --reset-data.

#include <optional>
#include <string>
#include <vector>

namespace tp {

/// Deletes the API cache, match cache, favourites, settings, state file, basketball
/// history, their ".bak" / "-wal" / ".bak-wal" companions (cache, match cache, database)
/// and the prediction database. Returns the labels of what it removed, in order
/// ("кэш API", ..., "резервная копия", "WAL-файл", "история прогнозов"). Never throws for
/// files that cannot be removed (main targets are logged as warnings).
std::vector<std::string> reset_local_data();

/// The id of another live process that holds the single-instance slot file, if any.
std::optional<long> other_live_instance_pid();

/// "Удалено: " and the labels joined by ", ", or "ничего (данных не было)".
std::string reset_summary(const std::vector<std::string>& removed);

}  // namespace tp
