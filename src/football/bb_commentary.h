#pragma once
// The plain-language Russian summary of a basketball match's model output, for the
// basketball detail panel.

#include <string>

#include "records/records.h"

namespace tp {

/// The commentary lines joined with "\n" (no final newline); a fixed notice when the match
/// has not been predicted yet.
std::string generate_basketball_ai_commentary(const MatchFull& match);

}  // namespace tp
