/*
 * Holds the texts of the tour, the tips and the changelog, together with the rules that decide
 * from a JSON state object when a tip is due. Those rules take the state and the time as arguments
 * and touch no file: the caller reads the object, passes it through take_daily_tip() or
 * mark_tour_done(), and writes it back. Reading and writing turn exceptions into an empty object
 * or false, so a bad settings file does not reach the window as an error. The current time comes
 * from a replaceable clock guarded by a mutex.
 */
#include "ui/onboarding/onboarding_state.h"

#include <ctime>
#include <exception>
#include <mutex>

#include "app/logging.h"
#include "app/settings.h"
#include "app/version.h"
#include "ui/theme.h"

namespace tp {

namespace sc = std::chrono;

// TP_VERSION_TEXT has to expand to a string literal: it is joined to the title at compile time,
// and the step's string_view needs storage that outlives the call.
const std::vector<OnboardingStep>& ONBOARDING_STEPS() {
    static const std::vector<OnboardingStep> steps{
        {"👋 Добро пожаловать в Tablora Predictor v" TP_VERSION_TEXT,
         "Программа прогнозирует футбол и баскетбол по данным открытых источников.\n"
         "За 60 секунд покажем, где что находится."},
        {"⚽🏀 Два вида спорта — две таблицы",
         "Переключатель ⚽ Футбол / 🏀 Баскетбол меняет и таблицу, и детали, и фильтры.\n"
         "Горячие клавиши: Alt+← и Alt+→."},
        {"📊 Детали матча",
         "Щёлкните по строке — справа появятся прогноз, факторы и AI-комментарий.\n"
         "В баскетболе: победитель, тотал, фора и прогноз по четвертям."},
        {"📈 Проверка качества",
         "Вкладка «📈 Точность» показывает Accuracy, Brier, LogLoss и ROI,\n"
         "а также калибровку вероятностей по вашим же матчам."},
        {"📤 Экспорт", "Excel даёт два листа, CSV — две секции, PDF — два раздела."},
    };
    return steps;
}

// The number of tips must match the modulus in daily_tip_index(); with fewer, take_daily_tip()
// would index past the end.
const std::vector<std::string_view>& DAILY_TIPS() {
    static const std::vector<std::string_view> tips{
        "💡 Alt+← / Alt+→ — мгновенное переключение футбола и баскетбола.",
        "💡 Ctrl++ и Ctrl+- меняют масштаб интерфейса от 80% до 150%.",
        "💡 Вкладка «📈 Точность» показывает, насколько честны ваши прогнозы.",
        "💡 Фильтр «Только надёжные ББ» оставляет High/Medium с шансом ≥ 55%.",
        "💡 F1 открывает справку с поиском по всем вопросам.",
        "💡 В экспорте футбол и баскетбол идут отдельными листами/секциями.",
        "💡 Ctrl+E экспортирует текущий день в Excel или CSV.",
    };
    return tips;
}

// std::less<> allows a lookup by string_view without building a std::string.
const std::map<std::string, std::string, std::less<>>& CHANGELOG() {
    static const std::map<std::string, std::string, std::less<>> log{
        {"1.3",
         "━━━ v1.3 — Tablora Predictor ━━━\n"
         "\n"
         "⚽🏀 Раздельные виды спорта\n"
         "   • Переключатель ⚽ Футбол / 🏀 Баскетбол: у каждого вида спорта своя таблица,\n"
         "     детали, фильтры, сортировка и избранное.\n"
         "   • Быстрое переключение: Alt+← / Alt+→.\n"
         "\n"
         "🏀 Баскетбол\n"
         "   • AI-комментарий на русском без жаргона, 95% доверительные интервалы для\n"
         "     тотала и разницы.\n"
         "   • Прогнозы по четвертям, тотал, фора и Келли 1/4.\n"
         "   • История ставок с потокобезопасной проверкой результатов.\n"
         "\n"
         "📈 Точность v2\n"
         "   • Accuracy, Brier, LogLoss и ROI (база коэффициента 1.90).\n"
         "   • Калибровка вероятностей по корзинам 10% и вкладка «📈 Точность».\n"
         "\n"
         "📤 Экспорт\n"
         "   • Excel: два листа «Футбол» и «Баскетбол».\n"
         "   • CSV: две секции с разными заголовками.\n"
         "   • PDF: два раздела с полями, важными для каждого вида спорта.\n"
         "\n"
         "❓ Справка и доступность\n"
         "   • Справка (FAQ) с поиском по темам.\n"
         "   • Масштаб интерфейса Ctrl++ / Ctrl+- от 80% до 150%, навигация с клавиатуры,\n"
         "     видимый фокус и режим «меньше движения».\n"
         "\n"
         "♿ Совместимость\n"
         "   • Работает на Windows 7 и новее.\n"
         "   • Мягкий откат, когда модель V10 недоступна.\n"},
    };
    return log;
}

// The version must equal a key exactly: "1.3" finds its notes, "v1.3" does not.
std::string changelog_text(std::string_view version) {
    const auto& log = CHANGELOG();
    auto it = log.find(version);
    return it == log.end() ? std::string("Нет данных о изменениях.") : it->second;
}

std::string_view toast_background(std::string_view kind) {
    if (kind == "success") return THEME.accent_success;
    if (kind == "warn") return THEME.accent_warning;
    if (kind == "error") return THEME.accent_danger;
    return THEME.accent_primary;
}

bool json_truthy(const Json& state, std::string_view key) {
    if (!state.is_object()) return false;
    auto it = state.find(key);
    if (it == state.end()) return false;
    const Json& v = *it;
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    // Only emptiness counts for text, so the strings "false" and "0" are both true.
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

std::string utc_iso_timestamp(sc::system_clock::time_point t) {
    // floor rounds towards the past, which keeps the fraction from going negative before 1970: a
    // quarter of a second before the epoch becomes 23:59:59 plus 750000 microseconds, where
    // truncation would give -250000.
    const auto secs = sc::floor<sc::seconds>(t);
    const long long micros = sc::duration_cast<sc::microseconds>(t - secs).count();
    const std::time_t tt = sc::system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (micros != 0) {
        char frac[32];
        // Padded to six digits, so 45 microseconds become ".000045" and not ".45".
        std::snprintf(frac, sizeof frac, ".%06lld", micros);
        out += frac;
    }
    out += "+00:00";
    return out;
}

namespace {

// localtime_r fills the caller's struct, so concurrent calls do not share a static buffer.
std::tm local_tm(sc::system_clock::time_point t) {
    const std::time_t tt = sc::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

}  // namespace

// This text is what last_tip stores and is compared with, so changing the format would make a
// stored date look like another day.
std::string local_date_text(sc::system_clock::time_point t) {
    const std::tm tm = local_tm(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

int daily_tip_index(sc::system_clock::time_point t) {
    const std::tm tm = local_tm(t);
    // Built from the local calendar fields, so the index changes at local midnight and not at UTC
    // midnight.
    const sc::year_month_day ymd{sc::year{tm.tm_year + 1900},
                                 sc::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                 sc::day{static_cast<unsigned>(tm.tm_mday)}};
    // Days since 1970-01-01 plus the day number of that date (719163).
    const long long ordinal = sc::sys_days{ymd}.time_since_epoch().count() + 719163LL;
    // 1 January 1970 has ordinal 719163, and 719163 % 7 is 4: a Thursday, which picks the fifth
    // tip.
    return static_cast<int>(ordinal % 7);
}

std::optional<std::string> take_daily_tip(Json& state, sc::system_clock::time_point now) {
    const std::string today = local_date_text(now);
    auto it = state.find("last_tip");
    // The dates are only compared for equality, so after the clock is set back the earlier date
    // counts as a new day too.
    if (it != state.end() && it->is_string() && it->get_ref<const std::string&>() == today)
        return std::nullopt;
    if (!json_truthy(state, "tour_done")) return std::nullopt;
    // Changes only the caller's object; the caller has to save it, or the same day's tip will come
    // up again at the next start.
    state["last_tip"] = today;
    return std::string(DAILY_TIPS()[static_cast<std::size_t>(daily_tip_index(now))]);
}

// Sets just these two keys and leaves the rest, such as last_tip, in place.
void mark_tour_done(Json& state, sc::system_clock::time_point now) {
    state["tour_done"] = true;
    state["tour_at"] = utc_iso_timestamp(now);
}

Json read_onboarding_state(const std::filesystem::path& file) {
    try {
        std::optional<Json> whole = read_settings_object(file);
        if (whole) {
            auto it = whole->find("onboarding");
            if (it != whole->end() && it->is_object()) return *it;
        }
    } catch (const std::exception&) {
        // Reading never fails towards the window: an unreadable state is no state.
    }
    // An empty object has no tour_done, so whoever reads it treats the tour as not yet taken.
    return Json::object();
}

bool write_onboarding_state(const Json& state) {
    try {
        // The stored object is replaced as a whole, not merged key by key, so callers must pass
        // the full state they read and not just the changed keys.
        bool ok = update_settings_file([&state](Json& file) { file["onboarding"] = state; });
        // The in-memory settings carry the same object, so a later whole-map save that
        // finds no readable file still writes the recorded state.
        if (ok) SETTINGS.set("onboarding", state);
        if (!ok) logger().warn("Состояние знакомства не сохранено");
        return ok;
    } catch (const std::exception& e) {
        logger().error("Состояние знакомства не сохранено: {}", e.what());
        return false;
    }
}

namespace {

std::mutex g_clock_mu;
std::function<sc::system_clock::time_point()> g_clock;

}  // namespace

// The clock runs while the lock is held, so a replacement must not call onboarding_now() or
// set_onboarding_clock(): std::mutex is not recursive.
sc::system_clock::time_point onboarding_now() {
    std::lock_guard lock(g_clock_mu);
    return g_clock ? g_clock() : sc::system_clock::now();
}

void set_onboarding_clock(std::function<sc::system_clock::time_point()> clock) {
    std::lock_guard lock(g_clock_mu);
    g_clock = std::move(clock);
}

}  // namespace tp
