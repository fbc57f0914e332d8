/*
 * Turns the service's day list into MatchBasic records. The blocking entry point fetches the
 * answer, has its envelope checked and each game object mapped, with fields read through helpers
 * that treat an absent key and a JSON null alike. An empty id drops a game object, while other
 * gaps get defaults. The parser tells an unusable answer (nullopt) from an empty result; the
 * blocking entry point returns an empty vector for both.
 */
#include "net/day_list.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "app/logging.h"
#include "net/api_config.h"
#include "net/fetch.h"
#include "records/safe.h"

namespace tp {
namespace {

// The result points into `obj`, so it is valid only while that value lives unchanged. A non-object
// gives nullptr, which lets callers chain lookups without checking the type first.
const Json* _member(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string _team_name(const Json* team) {
    if (!team || !team->is_object()) return {};
    const Json* name = _member(*team, "name");
    return name ? json_text(*name) : std::string();
}

std::optional<std::int64_t> _team_id(const Json* team) {
    if (!team || !team->is_object()) return std::nullopt;
    const Json* id = _member(*team, "id");
    return id ? safe_int_opt(*id) : std::nullopt;
}

}  // namespace

// Compared as a double, so 3 and 3.0 both match while 3.5 matches nothing. Anything outside the
// two lists, including text such as "3", falls through to "scheduled".
std::string game_status_text(const Json& status) {
    if (!status.is_number() || status.is_boolean()) return "scheduled";
    const double v = status.get<double>();
    for (int code : {3, 4, 5, 6, 7, 11, 18, 19}) {
        if (v == code) return "live";
    }
    for (int code : {8, 9, 10, 17}) {
        if (v == code) return "finished";
    }
    return "scheduled";
}

// The records' one date-time reader: it also takes offsets with seconds ("+03:00:00"),
// which a reader of its own refused, so those games lost their kick-off time.
// A kick-off without a zone is UTC.
std::optional<DateTime> parse_kickoff(std::string_view text) {
    auto dt = parse_datetime(text);
    // Fills in only an absent offset; one that was sent, even zero, is kept.
    if (dt && !dt->offset_seconds) dt->offset_seconds = 0;
    return dt;
}

std::string local_hhmm(const DateTime& dt) {
    using namespace std::chrono;
    // floor rounds down even before the epoch, where a plain cast would round towards zero: -0.5 s
    // becomes -1, not 0.
    const std::time_t t =
        static_cast<std::time_t>(floor<seconds>(dt.instant).time_since_epoch().count());
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

std::optional<MatchBasic> parse_day_list_game(const Json& game, std::string_view base_url) {
    const Json* idv = _member(game, "id");
    const std::string id = idv ? json_text(*idv) : std::string();
    if (id.empty()) return std::nullopt;
    MatchBasic m;
    m.id = id;
    const Json* home = _member(game, "homeTeam");
    const Json* away = _member(game, "awayTeam");
    m.home = _team_name(home);
    m.away = _team_name(away);
    m.home_id = _team_id(home);
    m.away_id = _team_id(away);
    const Json* hr = _member(game, "homeFTResult");
    const Json* ar = _member(game, "awayFTResult");
    // Both results are needed: 2 and 1 give "2-1", but a lone 2 gives "vs".
    m.score = hr && ar ? json_text(*hr) + "-" + json_text(*ar) : "vs";
    if (const Json* date = _member(game, "date"); date && date->is_string()) {
        if (auto dt = parse_kickoff(date->get<std::string>())) {
            m.time = local_hhmm(*dt);
            m.start_dt = *dt;
        }
    }
    const Json* status = _member(game, "status");
    // A missing status is passed on as a null value, which reads as "scheduled".
    m.status = game_status_text(status ? *status : Json());
    std::string league;
    if (const Json* season = _member(game, "season"); season && season->is_object()) {
        if (const Json* lg = _member(*season, "league"); lg && lg->is_object() && !lg->empty()) {
            if (const Json* name = _member(*lg, "name")) league = json_text(*name);
        }
    }
    // Covers each way the name can be missing: no season, no league, an empty league object, or a
    // null or blank name.
    m.league = league.empty() ? "Неизвестно" : league;
    m.url = std::string(base_url) + "/Games/" + id;
    return m;
}

std::optional<std::vector<MatchBasic>> parse_day_list(const std::optional<Json>& answer,
                                                      std::string_view base_url) {
    if (!is_usable_answer(answer)) return std::nullopt;
    const Json* data = _member(*answer, "data");
    // An empty "data" array counts as no answer. A filled array whose games are all skipped still
    // gives an empty vector, not nullopt.
    if (!data || !data->is_array() || data->empty()) return std::nullopt;
    std::vector<MatchBasic> out;
    for (const Json& game : *data) {
        if (!game.is_object()) {
            logger().warn("Игра пропущена: элемент списка матчей не объект");
            continue;
        }
        if (auto m = parse_day_list_game(game, base_url)) out.push_back(std::move(*m));
    }
    return out;
}

NameValues day_list_params(std::string_view day) {
    return {{"Date", std::string(day)}, {"TimeZone", "3"}, {"limit", "1000"}};
}

std::string local_day_text() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::vector<MatchBasic> get_today_matches(HttpSession* session, std::optional<std::string> day,
                                          std::stop_token stop) {
    // Declared at function scope because `session` may point into it until the fetch has returned.
    std::unique_ptr<HttpSession> own;
    if (!session) {
        own = create_session();
        session = own.get();
    }
    const std::string day_text = day ? *day : local_day_text();
    const std::string base = API_BASE_URL();
    // A stop during the fetch comes back as nullopt too, so a cancelled call logs the warning
    // below and returns an empty list.
    const auto answer = fetch_json(base + "/Games/list", session, day_list_params(day_text), stop);
    auto matches = parse_day_list(answer, base);
    if (!matches) {
        logger().warn("API не вернул данные о матчах");
        return {};
    }
    logger().info(fmt::format("Синхронный API загрузил {} матчей за {}", matches->size(), day_text));
    return std::move(*matches);
}

}  // namespace tp
