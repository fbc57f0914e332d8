/*
 * Parses, checks and merges the interface preferences, does the zoom and font arithmetic, and maps
 * shortcut keys to letters. Parsing starts from the defaults and takes over each value only after
 * its own check, so one bad entry does not cost the others. Writing merges into the "ui" object
 * and leaves the other settings alone. UiPrefsWriter calls its write function on a worker thread
 * with a single pending slot, so a newer value replaces one still waiting; write_now ends that
 * worker and then writes the final values itself.
 */
#include "ui/input/ui_prefs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "app/threads.h"
#include "records/safe.h"

namespace tp {

namespace {

// A JSON value as a condition: null, false, zero, "" and empty containers are false.
bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        case Json::value_t::string:
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return true;
    }
}

// A NaN would come out as MAX_UI_SCALE, because comparisons with it are false; both callers
// therefore test for NaN first.
double clamp_scale(double s) { return std::max(MIN_UI_SCALE, std::min(MAX_UI_SCALE, s)); }

std::optional<double> percent_of(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // 150 becomes 100 and -5 becomes 0, while a JSON string such as "50" was already refused
    // above.
    return std::clamp(d, 0.0, 100.0);
}

UiFilters parse_filters(const Json& f) {
    UiFilters out;
    if (auto it = f.find("search"); it != f.end() && it->is_string()) out.search = *it;
    if (auto it = f.find("status"); it != f.end() && it->is_string()) {
        const std::string s = *it;
        // An unknown status keeps the default.
        if (s == "all" || s == "live" || s == "scheduled" || s == "finished") out.status = s;
    }
    if (auto it = f.find("league"); it != f.end() && it->is_string() && !it->empty())
        out.league = *it;
    // A missing key keeps the default threshold, but a value that is present and no finite number
    // sets it to 0.
    if (auto it = f.find("tb15_threshold"); it != f.end())
        out.tb15_threshold = percent_of(*it).value_or(0.0);
    if (auto it = f.find("bb_threshold"); it != f.end())
        out.bb_threshold = percent_of(*it).value_or(0.0);
    if (auto it = f.find("bb_only_high"); it != f.end() && it->is_boolean())
        out.bb_only_high = it->get<bool>();
    return out;
}

}  // namespace

UiPrefs parse_ui_prefs(const Json& whole) {
    UiPrefs p;
    if (!whole.is_object()) return p;
    auto it = whole.find("ui");
    if (it == whole.end() || !it->is_object()) return p;
    const Json& ui = *it;
    if (auto s = ui.find("scale"); s != ui.end()) {
        // A malformed scale keeps its default; the other preferences are read all the same.
        const std::optional<double> v = safe_float_opt(*s);
        if (v && !std::isnan(*v)) p.scale = clamp_scale(*v);
    }
    // A value of another type is accepted too: 1 turns this on, and so does the non-empty string
    // "false".
    if (auto r = ui.find("reduced_motion"); r != ui.end()) p.reduced_motion = truthy(*r);
    if (auto s = ui.find("sport"); s != ui.end() && s->is_string() &&
                                   (*s == "football" || *s == "basketball"))
        p.sport = *s;
    if (auto f = ui.find("filters"); f != ui.end() && f->is_object()) p.filters = parse_filters(*f);
    if (auto f = ui.find("font_family"); f != ui.end() && f->is_string() && !f->empty())
        p.font_family = f->get<std::string>();
    return p;
}

// A file that is missing, unreadable or not valid JSON gives the default preferences, not an
// error.
UiPrefs read_ui_prefs(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return {};
    std::optional<Json> parsed = json_try_parse(ss.str());
    if (!parsed) return {};
    return parse_ui_prefs(*parsed);
}

void merge_ui_prefs(Json& whole, const UiPrefs& prefs) {
    if (!whole.is_object()) whole = Json::object();
    Json& ui = whole["ui"];
    if (!ui.is_object()) ui = Json::object();
    ui["scale"] = prefs.scale;
    ui["reduced_motion"] = prefs.reduced_motion;
    ui["sport"] = prefs.sport;
    // Without filters in prefs, those already stored stay. Otherwise the whole "filters" object is
    // replaced, so unknown keys inside it go, while other keys directly under "ui", such as
    // font_family, survive.
    if (prefs.filters) {
        const UiFilters& f = *prefs.filters;
        Json fj = Json::object();
        fj["search"] = f.search;
        fj["status"] = f.status;
        fj["league"] = f.league;
        fj["tb15_threshold"] = f.tb15_threshold;
        fj["bb_threshold"] = f.bb_threshold;
        fj["bb_only_high"] = f.bb_only_high;
        ui["filters"] = std::move(fj);
    }
}

bool write_ui_prefs(const UiPrefs& prefs) {
    // A file that is no JSON object would otherwise block every later preference write.
    return update_settings_file([&prefs](Json& whole) { merge_ui_prefs(whole, prefs); }, true);
}

double normalise_zoom(double scale) {
    if (std::isnan(scale)) return 1.0;
    // Rounding removes what repeated steps add up: 1.1 + 0.1 is 1.2000000000000002 in binary and
    // becomes 1.2.
    return clamp_scale(round_half_even(scale, 2));
}

int zoom_percent(double scale) { return static_cast<int>(std::trunc(scale * 100.0)); }

std::string zoom_label_text(double scale) { return std::to_string(zoom_percent(scale)) + "%"; }

std::string zoom_announcement(double scale) {
    return "Масштаб интерфейса: " + zoom_label_text(scale);
}

int scaled_font_points(int base_points, double scale) {
    // A base size of zero or less cannot be scaled as points, so PIXEL_FONT_POINTS stands in for
    // it. At scale 1.25, 10 points give 12.5 and round to 12, and 11 give 13.75 and round to 14,
    // before the minimum applies.
    const int size = base_points > 0 ? base_points : PIXEL_FONT_POINTS;
    const double scaled = std::nearbyint(static_cast<double>(size) * scale);  // ties to even
    return std::max(MIN_FONT_POINTS, static_cast<int>(scaled));
}

std::optional<std::string> pick_installed_family(const std::string& wanted,
                                                 const std::vector<std::string>& installed) {
    if (wanted.empty()) return std::nullopt;
    // The exact pass comes first, so an exact name wins over an earlier one that differs only in
    // case. Either way the result has the installed spelling.
    for (const std::string& f : installed)
        if (f == wanted) return f;
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string w = lower(wanted);
    for (const std::string& f : installed)
        if (lower(f) == w) return f;
    return std::nullopt;
}

}  // namespace tp

namespace tp {

UiPrefsWriter::UiPrefsWriter(WriteFn write) : write_(std::move(write)) {
    // Started in the body, once the members that run uses are initialised.
    worker_ = start_thread("ui-prefs", [this](std::stop_token st) { run(st); });
}

UiPrefsWriter::~UiPrefsWriter() {
    worker_.request_stop();
    cv_.notify_all();
    // The join waits for the worker, which writes a value still pending before it ends.
    if (worker_.joinable()) worker_.join();
}

void UiPrefsWriter::post(UiPrefs prefs) {
    {
        std::lock_guard lock(mu_);
        if (!stopped_) {
            // Overwrites a value the worker has not taken yet, so several quick posts can end in
            // one write, that of the last.
            pending_ = std::move(prefs);
            cv_.notify_all();
            return;
        }
    }
    // After write_now there is no worker to take the value, so the calling thread writes it.
    write_(prefs);
}

bool UiPrefsWriter::write_now(const UiPrefs& prefs) {
    {
        std::lock_guard lock(mu_);
        // Set under the lock before the worker stops, so no later post can leave a value in a slot
        // that nobody empties.
        stopped_ = true;
        pending_.reset();  // superseded by the values written here
    }
    worker_.request_stop();
    cv_.notify_all();
    // Waits out a write in progress, so an older value from the worker cannot land after this one.
    if (worker_.joinable()) worker_.join();
    return write_(prefs);
}

void UiPrefsWriter::wait_idle() {
    std::unique_lock lock(mu_);
    // busy_ covers the time when the slot is already empty but its value is still being written.
    cv_.wait(lock, [this] { return stopped_ || (!pending_ && !busy_); });
}

void UiPrefsWriter::run(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (true) {
        cv_.wait(lock, st, [this] { return pending_.has_value(); });
        // A value pending at the stop is left in the slot for the block after the loop.
        if (st.stop_requested()) break;
        UiPrefs next = std::move(*pending_);
        pending_.reset();
        busy_ = true;
        // Unlocked during the write, so post does not wait for the disk and can fill the slot
        // again meanwhile.
        lock.unlock();
        try {
            write_(next);
        } catch (const std::exception&) {
            // A value that cannot be written as JSON: nothing of ours; the next post retries.
        }
        lock.lock();
        busy_ = false;
        cv_.notify_all();
    }
    // What was posted but not written yet still goes to disk.
    if (pending_ && !stopped_) {
        UiPrefs last = std::move(*pending_);
        pending_.reset();
        lock.unlock();
        try {
            write_(last);
        } catch (const std::exception&) {
        }
        lock.lock();
    }
    busy_ = false;
    cv_.notify_all();
}

}  // namespace tp

namespace tp {

std::optional<char> shortcut_letter(int keycode, std::string_view keysym) {
    // A Latin letter follows the active layout; only other keysyms fall back to the key's
    // position.
    if (keysym.size() == 1 && std::isalpha(static_cast<unsigned char>(keysym[0])))
        return static_cast<char>(std::tolower(static_cast<unsigned char>(keysym[0])));
#ifdef _WIN32
    // Windows reports virtual-key codes: 'A'..'Z' whatever the layout.
    if (keycode >= 'A' && keycode <= 'Z') return static_cast<char>(keycode - 'A' + 'a');
    return std::nullopt;
#else
    // X11 key codes (evdev and the older AT set agree on the letter rows).
    static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr int first[] = {24, 38, 52};
    for (int r = 0; r < 3; ++r) {
        // Under a Russian layout the C key arrives as Cyrillic_es with code 54: 54 - 52 = 2 picks
        // 'c' in "zxcvbnm". Code 34 gives 10 in the first row, past its ten letters, and is
        // negative in the others, so it yields nothing.
        const int i = keycode - first[r];
        if (i >= 0 && i < static_cast<int>(rows[r].size())) return rows[r][static_cast<std::size_t>(i)];
    }
    return std::nullopt;
#endif
}

}  // namespace tp
