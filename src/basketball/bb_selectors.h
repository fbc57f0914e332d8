#pragma once
// Every selector the basketball site readers use, in one place: the site's page structure.

namespace tp::bb_sel {

// Day page.
inline constexpr const char* LEAGUE_BLOCK = ".games-list-by-league";
inline constexpr const char* LEAGUE_HEAD = ".league-list-head__name";
inline constexpr const char* LINK = "a";
inline constexpr const char* GAME_LINE = ".game-line";
inline constexpr const char* GAME_LINK = "a.game-line__teams";
inline constexpr const char* TEAM = ".game-line__team";
inline constexpr const char* STATUS = ".game-line__status";
inline constexpr const char* SCORE = ".game-line__score-sum";
inline constexpr const char* WINNER_CLASS = "game-line__team-winner";
inline constexpr const char* DATA_TYPE_ATTR = "data-type";

// Match page: the teams' recent-games tabs ("t1", "t2") and the final score.
inline constexpr const char* TAB_PREFIX = ".game-tabs__description[data-id=\"";
inline constexpr const char* TAB_SUFFIX = "\"]";
// The result is read from the page head only: the tabs' rows are other games.
inline constexpr const char* DETAIL_SCORE = ".game-head__score-sum";
inline constexpr const char* DETAIL_OTHER_GAMES = ".game-tabs__description, .game-line";

}  // namespace tp::bb_sel
