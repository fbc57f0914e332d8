#pragma once
// The match cache file's text, written straight from the records: the same bytes as
// json_dump of the records' JSON objects (indent 2), without building those objects.

#include <string>
#include <vector>

#include "records/records.h"

namespace tp {

/// The cache file's text of `matches`. Long lists are written in slices on up to `workers`
/// threads (0: as many as suit the machine) and joined in list order. Throws JsonError where
/// json_dump does (a text that is not valid UTF-8).
std::string match_cache_text(const std::vector<MatchFull>& matches, unsigned workers = 0);

}  // namespace tp
