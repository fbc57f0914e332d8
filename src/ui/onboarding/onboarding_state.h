#pragma once
// The first-run tour, the daily tip and the changelog without Tk: their texts, the stored
// onboarding object (under "onboarding" in the settings file) and the decisions made on it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace tp {

struct OnboardingStep {
    std::string_view title;
    std::string_view body;  // one or two lines joined by "\n"
};

/// The five steps of the tour, in order.
const std::vector<OnboardingStep>& ONBOARDING_STEPS();

/// The seven tips, indexed by weekday (0 on Sunday).
const std::vector<std::string_view>& DAILY_TIPS();

/// Release notes by version.
const std::map<std::string, std::string, std::less<>>& CHANGELOG();
/// The notes of `version`, or "Нет данных о изменениях." when there are none.
std::string changelog_text(std::string_view version);

/// The toast background of a kind: "info", "success", "warn", "error"; anything else
/// takes the "info" colour.
std::string_view toast_background(std::string_view kind);

/// Truth as the stored object means it: false, null, 0, "" and empty lists or objects
/// are not set; so is an absent key.
bool json_truthy(const Json& state, std::string_view key);

/// UTC ISO 8601 with microseconds, the fraction left out when it is zero:
/// "2026-12-26T14:05:09.120000+00:00", "2026-12-26T14:05:09+00:00".
std::string utc_iso_timestamp(std::chrono::system_clock::time_point t);

/// The local calendar date of `t` as "%Y-%m-%d".
std::string local_date_text(std::chrono::system_clock::time_point t);

/// The index into DAILY_TIPS for the local date of `t`: the proleptic Gregorian day
/// number (1 January of year 1 is day 1) modulo 7.
int daily_tip_index(std::chrono::system_clock::time_point t);

/// The daily-tip decision on a state map: when the tour is done and no tip was shown on the
/// local date of `now`, sets `last_tip` to that date and returns the tip; else nothing
/// (and the state is left as it was).
std::optional<std::string> take_daily_tip(Json& state, std::chrono::system_clock::time_point now);

/// The end of a tour on a state map: `tour_done` true and `tour_at` the UTC time `now`.
void mark_tour_done(Json& state, std::chrono::system_clock::time_point now);

/// The "onboarding" object of the settings file `file`, or an empty object when the file is
/// missing, unreadable, not JSON, or the value is missing or not an object. Never throws.
Json read_onboarding_state(const std::filesystem::path& file);

/// Stores `state` as the "onboarding" value of the settings file through the store's
/// read-merge-write: every other key stays as it is in the file. A file that exists but
/// cannot be read as a JSON object is left untouched. Returns false (after logging) when
/// nothing was written; never throws.
bool write_onboarding_state(const Json& state);

/// "Now" for the tour and the tip: the system clock, or what a test set.
std::chrono::system_clock::time_point onboarding_now();
/// Replaces the clock (an empty function restores the system clock).
void set_onboarding_clock(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace tp
