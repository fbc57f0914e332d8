#pragma once
// The interface preferences (the "ui" object of the settings file) and the zoom arithmetic:
// what is read at start, what is written back, and how a zoom factor turns into font sizes
// and texts. No Tk here; the window applies the values.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/json.h"

namespace tp {

inline constexpr double MIN_UI_SCALE = 0.8;
inline constexpr double MAX_UI_SCALE = 1.5;
/// Smallest point size any rescaled font gets.
inline constexpr int MIN_FONT_POINTS = 6;
/// Point size assumed for a font given in pixels (or without a size).
inline constexpr int PIXEL_FONT_POINTS = 10;

/// The six filters of the top bar as they stand when the window closes.
struct UiFilters {
    std::string search;
    std::string status = "all";  // all / live / scheduled / finished
    std::string league = "Все лиги";
    double tb15_threshold = 0.0;  // percent, 0..100
    double bb_threshold = 0.0;    // percent, 0..100
    bool bb_only_high = false;
    bool operator==(const UiFilters&) const = default;
};

/// What a start restores: zoom, reduced motion, the sport shown and the filters.
struct UiPrefs {
    double scale = 1.0;
    bool reduced_motion = false;
    std::string sport = "football";
    /// Absent when the file has none (or a malformed one): the filters keep their defaults.
    std::optional<UiFilters> filters;
    /// An interface font family the user asked for; used only when it is installed.
    std::optional<std::string> font_family;
};

/// The stored preferences from the settings file's whole value. A scale that fails (not a
/// number, NaN, null, a list) takes its default and nothing else does; the scale
/// is clamped to [MIN_UI_SCALE, MAX_UI_SCALE], not rounded. A sport other than football or
/// basketball reads as football; each malformed filter keeps its default.
UiPrefs parse_ui_prefs(const Json& whole);
/// The same from a file; a missing, unreadable or malformed file gives the defaults.
UiPrefs read_ui_prefs(const std::filesystem::path& file);

/// Puts `prefs` under "ui" of `whole` (made an object first when it is not one): "scale",
/// "reduced_motion", "sport" and "filters"; other members of "ui" and of `whole` stay.
/// "font_family" is never written: it is the user's to set.
void merge_ui_prefs(Json& whole, const UiPrefs& prefs);

/// Writes `prefs` into the settings file through the owner-merge write; a file that is not
/// a JSON object is kept aside first. False when nothing was written (the file unreadable,
/// or the write failed); the caller retries later.
bool write_ui_prefs(const UiPrefs& prefs);

/// A zoom request as stored: rounded to two decimals, then clamped to the bounds.
double normalise_zoom(double scale);
/// Whole percent of a factor, truncated (1.15 gives 114: 1.15 * 100 is just below 115).
int zoom_percent(double scale);
/// "110%".
std::string zoom_label_text(double scale);
/// "Масштаб интерфейса: 110%".
std::string zoom_announcement(double scale);
/// The point size of a font of `base_points` (<= 0: a pixel size, read as 10 points) at
/// `scale`: rounded to nearest with halves to even, never below MIN_FONT_POINTS.
int scaled_font_points(int base_points, double scale);

/// The family to use: `wanted` when it is one of `installed` (exact name, then without
/// regard to case, giving the installed spelling), else nullopt.
std::optional<std::string> pick_installed_family(const std::string& wanted,
                                                 const std::vector<std::string>& installed);

}  // namespace tp

namespace tp {

/// Writes the preferences off the Tk thread: one worker that always writes the latest
/// values posted, so a slow disk never stalls the window and an older value never lands
/// after a newer one. The close sequence's write is made on the caller's thread after the
/// worker has stopped.
class UiPrefsWriter {
public:
    using WriteFn = std::function<bool(const UiPrefs&)>;
    explicit UiPrefsWriter(WriteFn write = write_ui_prefs);
    ~UiPrefsWriter();
    UiPrefsWriter(const UiPrefsWriter&) = delete;
    UiPrefsWriter& operator=(const UiPrefsWriter&) = delete;

    /// Hands `prefs` to the worker (replacing values it has not written yet).
    void post(UiPrefs prefs);
    /// Stops the worker (a write in progress finishes), then writes `prefs` here. Later
    /// posts are written here as well, synchronously.
    bool write_now(const UiPrefs& prefs);
    /// Blocks until nothing posted is left unwritten (tests).
    void wait_idle();

private:
    void run(std::stop_token st);
    WriteFn write_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<UiPrefs> pending_;
    bool busy_ = false;
    bool stopped_ = false;
    std::jthread worker_;
};

}  // namespace tp

namespace tp {

/// The Latin letter a Ctrl shortcut means: the key symbol itself when it is a Latin letter
/// (lower-cased), otherwise the letter printed on that key of a QWERTY keyboard, from the
/// hardware key code, so Ctrl+C still copies under a Cyrillic (or any non-Latin) layout.
/// nullopt for keys that are no letter.
std::optional<char> shortcut_letter(int keycode, std::string_view keysym);

}  // namespace tp
