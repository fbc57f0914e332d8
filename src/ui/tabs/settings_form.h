#pragma once
// The settings tab's form without Tk: its ten fields, the value each editor starts with,
// reading the editors' texts back, and the save itself.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "records/json.h"

namespace tp {

enum class SettingKind { Real, Whole, Flag };

/// One editor of the form: its window field, settings key, kind, range and title.
struct SettingField {
    std::string_view field;
    std::string_view key;
    SettingKind kind;
    double from = 0.0;
    double to = 0.0;
    double resolution = 0.0;  // slider step; 1 for the spin box
    std::string_view title;
};

/// In screen order, which is also the order the save and the reset walk them.
inline constexpr std::array<SettingField, 10> SETTINGS_FORM_FIELDS{{
    {"home_adv_var", "HOME_ADVANTAGE", SettingKind::Real, 0.8, 1.5, 0.01, "Home Advantage:"},
    {"max_workers_var", "MAX_WORKERS", SettingKind::Whole, 1, 50, 1, "Max Workers:"},
    {"decay_var", "DECAY_FACTOR", SettingKind::Real, 0.5, 1.0, 0.01, "Decay Factor:"},
    {"ens_adv_var", "ENSEMBLE_WEIGHT_ADVANCED", SettingKind::Real, 0.0, 1.0, 0.05,
     "Вес продвинутой модели:"},
    {"ens_emp_var", "ENSEMBLE_WEIGHT_EMPIRICAL", SettingKind::Real, 0.0, 1.0, 0.05,
     "Вес эмпирической модели:"},
    {"motivation_var", "MOTIVATION_FACTOR_ENABLED", SettingKind::Flag, 0, 1, 1,
     "Учитывать мотивацию"},
    {"conf_interval_var", "ENABLE_CONFIDENCE_INTERVAL", SettingKind::Flag, 0, 1, 1,
     "Доверительный интервал"},
    {"calibration_var", "CALIBRATION_ENABLED", SettingKind::Flag, 0, 1, 1,
     "Калибровка вероятностей"},
    {"adaptive_workers_var", "ADAPTIVE_WORKERS", SettingKind::Flag, 0, 1, 1,
     "Адаптивное число потоков"},
    {"auto_update_var", "AUTO_UPDATE_CHECK", SettingKind::Flag, 0, 1, 1,
     "Проверять обновления при запуске"},
}};

inline constexpr std::string_view SETTINGS_TITLE = "Настройки";
inline constexpr std::string_view SETTINGS_SAVED_TEXT =
    "Настройки сохранены. Изменения вступят в силу после перезапуска.";
inline constexpr std::string_view SETTINGS_RESET_TEXT =
    "Настройки сброшены к значениям по умолчанию. Нажмите «Сохранить», чтобы применить.";
inline constexpr std::string_view SETTINGS_SAVE_FAILED_PREFIX = "Не удалось сохранить настройки: ";

/// The field of a settings key; nullptr for a key the form does not edit.
const SettingField* settings_field(std::string_view key);

/// The value an editor starts with, from what the settings hold: a value of the wrong kind
/// (a text, null, NaN or an infinity where a number belongs, anything but a boolean for a
/// switch) gives the key's default; a number outside the editor's range is clamped into it;
/// a whole-number field cuts a fractional number toward zero.
Json form_value_of(const SettingField& field, const Json& stored);
/// The key's value in DEFAULT_SETTINGS, coerced like form_value_of.
Json form_default_of(const SettingField& field);

/// One editor's text read back as the value to store, clamped into the editor's range:
/// a decimal number for a slider, a whole number (optional sign, digits, blanks around) for
/// the spin box, a Tcl boolean ("1", "0", "true", "no", ...) for a switch. Nothing when the
/// text is not of that form.
std::optional<Json> read_form_text(const SettingField& field, std::string_view text);

struct FormReading {
    /// Every key with its value, in field order; empty when `error` is set.
    std::vector<std::pair<std::string, Json>> values;
    /// What the user is told when an editor's text cannot be read.
    std::optional<std::string> error;
};

/// Reads all ten texts (in field order). One unreadable text makes the whole reading fail,
/// so nothing is stored in part.
FormReading read_settings_form(const std::vector<std::string>& texts);

struct SaveOutcome {
    bool written = false;
    std::string error;  // why the file was not written
};

/// Stores the values in `settings` and writes the file (the read-merge-write of Settings,
/// which keeps "ui", "onboarding" and other writers' keys). When the file was written the
/// engine takes the new home advantage at once; when not, the keys get back the values they
/// had, so memory keeps agreeing with the file, and the engine is left alone.
SaveOutcome save_settings_form(Settings& settings,
                               const std::vector<std::pair<std::string, Json>>& values,
                               const std::filesystem::path& file);

}  // namespace tp
