#include "demo/demo_day.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace tp::demo {
namespace {

struct League {
    const char* name;
    const char* uid;
    std::array<const char*, 8> teams;
};

constexpr League kFootball[] = {
    {"Премьер-лига", "demo-rpl",
     {"Спартак", "ЦСКА", "Зенит", "Локомотив", "Динамо", "Краснодар", "Ростов", "Рубин"}},
    {"Английская Премьер-лига", "demo-epl",
     {"Арсенал", "Челси", "Ливерпуль", "Манчестер Сити", "Тоттенхэм", "Ньюкасл", "Астон Вилла",
      "Брайтон"}},
    {"Ла Лига", "demo-laliga",
     {"Реал Мадрид", "Барселона", "Атлетико", "Севилья", "Валенсия", "Бетис", "Вильярреал",
      "Реал Сосьедад"}},
    {"Серия A", "demo-seriea",
     {"Интер", "Милан", "Ювентус", "Наполи", "Рома", "Лацио", "Аталанта", "Фиорентина"}},
};

constexpr League kBasketball[] = {
    {"Единая лига ВТБ", "",
     {"ЦСКА", "Зенит", "УНИКС", "Локомотив-Кубань", "Химки", "Нижний Новгород", "Парма",
      "Автодор"}},
    {"Евролига", "",
     {"Реал Мадрид", "Барселона", "Олимпиакос", "Панатинаикос", "Фенербахче", "Маккаби",
      "Монако", "Партизан"}},
};

// A small fixed generator (splitmix64): the same seed gives the same day on every machine.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0;
    }
    int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }

private:
    std::uint64_t s_;
};

std::uint64_t seed_of(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    return h;
}

std::optional<std::chrono::year_month_day> parse_day(const std::string& t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    const std::chrono::year_month_day d{std::chrono::year{std::stoi(t.substr(0, 4))},
                                        std::chrono::month{static_cast<unsigned>(std::stoi(t.substr(5, 2)))},
                                        std::chrono::day{static_cast<unsigned>(std::stoi(t.substr(8, 2)))}};
    if (!d.ok()) return std::nullopt;
    return d;
}

// The pairs of one round: the teams shuffled, then taken two by two.
std::vector<std::pair<int, int>> round_pairs(Rng& rng, int pairs) {
    std::array<int, 8> order{0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 7; i > 0; --i) std::swap(order[static_cast<std::size_t>(i)], order[rng.next() % static_cast<std::uint64_t>(i + 1)]);
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < pairs; ++k) out.emplace_back(order[static_cast<std::size_t>(2 * k)], order[static_cast<std::size_t>(2 * k + 1)]);
    return out;
}

std::string price(double p) { return fmt::format("{:.2f}", std::max(1.05, p)); }

}  // namespace

std::string shift_day(const std::string& day, int offset) {
    const auto d = parse_day(day);
    if (!d) return {};
    const std::chrono::year_month_day moved{std::chrono::sys_days{*d} + std::chrono::days{offset}};
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(moved.year()),
                       static_cast<unsigned>(moved.month()), static_cast<unsigned>(moved.day()));
}

std::vector<test::FakeFixture> football_day(const std::string& day) {
    std::vector<test::FakeFixture> out;
    if (!parse_day(day)) return out;
    const std::string digits = day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2);
    int n = 0;
    for (std::size_t l = 0; l < std::size(kFootball); ++l) {
        const League& league = kFootball[l];
        Rng rng(seed_of(day + "/" + league.uid));
        const int games = rng.between(2, 4);
        for (auto [h, a] : round_pairs(rng, games)) {
            test::FakeFixture f;
            f.id = fmt::format("{}{:02d}", digits, ++n);
            f.home_id = 1000 + static_cast<std::int64_t>(l) * 20 + h;
            f.away_id = 1000 + static_cast<std::int64_t>(l) * 20 + a;
            f.home = league.teams[static_cast<std::size_t>(h)];
            f.away = league.teams[static_cast<std::size_t>(a)];
            f.league = league.name;
            f.season_uid = league.uid;
            f.date = fmt::format("{}T{:02d}:{:02d}:00Z", day, rng.between(12, 20), 15 * rng.between(0, 3));
            f.home_xg = rng.uniform(0.7, 2.4);
            f.away_xg = rng.uniform(0.5, 2.0);
            f.home_avg = rng.uniform(0.8, 2.3);
            f.away_avg = rng.uniform(0.6, 2.0);
            // Prices roughly in line with the expected goals, with a bookmaker's margin.
            const double strength = f.home_xg / (f.home_xg + f.away_xg);
            const double draw = 0.22 + rng.uniform(0.0, 0.08);
            const double home = (1.0 - draw) * strength;
            const double away = 1.0 - draw - home;
            f.prices_1x2 = {price(0.95 / home), price(0.95 / draw), price(0.95 / away)};
            const double goals = f.home_xg + f.away_xg;
            const double over15 = std::clamp(0.45 + 0.15 * goals, 0.5, 0.9);
            f.prices_totals = {price(0.95 / over15), price(0.95 / (1.0 - over15))};
            out.push_back(std::move(f));
        }
    }
    return out;
}

std::vector<BasketballLeague> basketball_day(const std::string& day) {
    std::vector<BasketballLeague> out;
    if (!parse_day(day)) return out;
    for (std::size_t l = 0; l < std::size(kBasketball); ++l) {
        const League& league = kBasketball[l];
        Rng rng(seed_of(day + "/bb/" + std::to_string(l)));
        BasketballLeague bl{league.name, {}};
        int k = 0;
        for (auto [h, a] : round_pairs(rng, rng.between(2, 3))) {
            BasketballGame g;
            g.line.p1 = league.teams[static_cast<std::size_t>(h)];
            g.line.p2 = league.teams[static_cast<std::size_t>(a)];
            g.line.href = fmt::format("/ru/basketball/game/demo-{}-{}-{}/", day, l, ++k);
            g.line.status = fmt::format("{:02d}:{:02d}", rng.between(17, 21), 30 * rng.between(0, 1));
            g.line.data_type = "upcoming";
            // Each side's last five games: its points, then the opponent's.
            const int form1 = rng.between(76, 92);
            const int form2 = rng.between(74, 90);
            for (int i = 0; i < 5; ++i) {
                g.page.t1.push_back({g.line.p1, std::to_string(form1 + rng.between(-8, 8)), "Соперник",
                                     std::to_string(rng.between(70, 92))});
                g.page.t2.push_back({g.line.p2, std::to_string(form2 + rng.between(-8, 8)), "Соперник",
                                     std::to_string(rng.between(70, 92))});
            }
            bl.games.push_back(std::move(g));
        }
        out.push_back(std::move(bl));
    }
    return out;
}

void serve_football(test::FakeLiveScore& live) { test::serve_football_days(live, football_day); }

void serve_basketball(test::FakeBbSite& site, const std::string& today, int first_offset,
                      int last_offset) {
    for (int d = first_offset; d <= last_offset; ++d) {
        const std::string day = shift_day(today, d);
        std::vector<test::FakeBbLeague> leagues;
        for (const BasketballLeague& bl : basketball_day(day)) {
            test::FakeBbLeague league{bl.name, {}};
            for (const BasketballGame& g : bl.games) {
                league.games.push_back(g.line);
                site.set_match(g.line.href, g.page);
            }
            leagues.push_back(std::move(league));
        }
        if (d == 0) site.set_day("", leagues);
        site.set_day(day, std::move(leagues));
    }
}

}  // namespace tp::demo
