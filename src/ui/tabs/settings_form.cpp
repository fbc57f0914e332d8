/*
 * Moves the form's values between stored JSON, editor text and the settings file. Stored values
 * and defaults pass through coerce, typed text through read_form_text, and both paths clamp
 * numbers into the field's range from SETTINGS_FORM_FIELDS. read_settings_form gives either a
 * value for each field or one error, and its values are what save_settings_form expects. The save
 * changes memory first, undoes that if the file is not written, and touches the engine last.
 */
#include "ui/tabs/settings_form.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "football/engine.h"

namespace tp {

namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

Json clamp_real(const SettingField& f, double v) { return std::clamp(v, f.from, f.to); }

Json clamp_whole(const SettingField& f, double v) {
    // Cutting comes before clamping: in the range 1 to 50, 7.9 gives 7, while 0.6 is cut to 0 and
    // then raised to 1. Clamping before the cast also keeps huge doubles from overflowing the
    // integer.
    const double cut = std::clamp(std::trunc(v), f.from, f.to);
    return static_cast<std::int64_t>(cut);
}

// The coercion without a fallback: nothing when the value is not of the field's kind.
std::optional<Json> coerce(const SettingField& f, const Json& v) {
    switch (f.kind) {
        case SettingKind::Flag:
            // A stored 0 or 1 is not taken for a switch; only a JSON boolean is, so such a number
            // leads to the default.
            if (v.is_boolean()) return v;
            return std::nullopt;
        case SettingKind::Real:
        case SettingKind::Whole: {
            if (!v.is_number()) return std::nullopt;
            const double d = v.get<double>();
            // std::clamp would let NaN through, and casting it to an integer is undefined, so
            // non-finite numbers are refused before either clamp.
            if (!std::isfinite(d)) return std::nullopt;
            if (f.kind == SettingKind::Real) return clamp_real(f, d);
            if (v.is_number_integer()) {
                const auto i = v.get<std::int64_t>();
                return static_cast<std::int64_t>(std::clamp<double>(static_cast<double>(i), f.from, f.to));
            }
            return clamp_whole(f, d);
        }
    }
    return std::nullopt;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Labels carry a trailing colon that would look odd inside the quotes of a message: "Max Workers:"
// becomes "Max Workers".
std::string plain_title(std::string_view title) {
    if (!title.empty() && title.back() == ':') title.remove_suffix(1);
    return std::string(title);
}

std::string error_text(const SettingField& f) {
    const std::string name = plain_title(f.title);
    switch (f.kind) {
        case SettingKind::Whole:
            return fmt::format("Значение «{}» должно быть целым числом от {} до {}. Настройки не "
                               "сохранены.",
                               name, f.from, f.to);
        case SettingKind::Real:
            return fmt::format("Значение «{}» должно быть числом от {} до {}. Настройки не "
                               "сохранены.",
                               name, f.from, f.to);
        case SettingKind::Flag:
            break;
    }
    return fmt::format("Значение «{}» должно быть «да» или «нет». Настройки не сохранены.", name);
}

}  // namespace

const SettingField* settings_field(std::string_view key) {
    for (const SettingField& f : SETTINGS_FORM_FIELDS)
        if (f.key == key) return &f;
    return nullptr;
}

Json form_default_of(const SettingField& field) {
    const Json& d = DEFAULT_SETTINGS();
    auto it = d.find(field.key);
    // form_value_of falls back to this function, so a default that fails coercion must not go back
    // there; it ends at the fixed values below instead.
    if (it != d.end())
        if (auto v = coerce(field, *it)) return *v;
    // The defaults are in range and of their kind; this only guards a broken table.
    if (field.kind == SettingKind::Flag) return false;
    if (field.kind == SettingKind::Whole) return static_cast<std::int64_t>(field.from);
    return field.from;
}

Json form_value_of(const SettingField& field, const Json& stored) {
    if (auto v = coerce(field, stored)) return *v;
    return form_default_of(field);
}

std::optional<Json> read_form_text(const SettingField& field, std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    switch (field.kind) {
        case SettingKind::Flag: {
            // Folding the case first lets "TRUE" and "Yes" match the words below.
            const std::string w = lower_ascii(text);
            if (w == "true" || w == "yes" || w == "on") return true;
            if (w == "false" || w == "no" || w == "off") return false;
            std::int64_t i = 0;
            auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), i);
            // The number must use up the whole text: "2" reads as true, "0" as false, and "1x" is
            // refused.
            if (ec == std::errc() && p == w.data() + w.size()) return i != 0;
            return std::nullopt;
        }
        case SettingKind::Whole: {
            std::string_view digits = text;
            bool negative = false;
            // The sign is taken off by hand because from_chars does not accept a leading plus. The
            // digit check that follows then refuses a second sign, as in "+-5", and fractions such
            // as "7.5".
            if (digits.front() == '+' || digits.front() == '-') {
                negative = digits.front() == '-';
                digits.remove_prefix(1);
            }
            if (digits.empty() ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            std::int64_t i = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
            // A run of digits too long for 64 bits is still a whole number, so it is pinned to an
            // end of the range: for 1 to 50, thirty nines give 50, and with a minus sign 1.
            if (ec == std::errc::result_out_of_range)
                return static_cast<std::int64_t>(negative ? field.from : field.to);
            if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
            // i was parsed without a sign and is therefore not negative, so negating it cannot
            // overflow.
            return clamp_whole(field, static_cast<double>(negative ? -i : i));
        }
        case SettingKind::Real: {
            if (text.front() == '+') text.remove_prefix(1);
            double d = 0.0;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            // from_chars ignores the locale and stops at a comma, so "1,2" leaves text unread and
            // is refused. It also accepts "inf" and "nan", which the finite check turns away.
            if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d))
                return std::nullopt;
            return clamp_real(field, d);
        }
    }
    return std::nullopt;
}

FormReading read_settings_form(const std::vector<std::string>& texts) {
    FormReading out;
    for (std::size_t i = 0; i < SETTINGS_FORM_FIELDS.size(); ++i) {
        const SettingField& f = SETTINGS_FORM_FIELDS[i];
        // Texts are matched to fields by position. A list that is too short counts as unreadable
        // at the first field without a text, and surplus texts are ignored.
        std::optional<Json> v = i < texts.size() ? read_form_text(f, texts[i]) : std::nullopt;
        if (!v) {
            // Values already read are dropped, so a caller never sees a partial set beside an
            // error.
            out.values.clear();
            out.error = error_text(f);
            return out;
        }
        out.values.emplace_back(std::string(f.key), std::move(*v));
    }
    return out;
}

SaveOutcome save_settings_form(Settings& settings,
                               const std::vector<std::pair<std::string, Json>>& values,
                               const std::filesystem::path& file) {
    std::vector<std::pair<std::string, Json>> before;
    before.reserve(values.size());
    for (const auto& [key, value] : values) {
        // The old value is saved before it is overwritten. Keys must differ: for a repeated key
        // the second snapshot would hold the first new value, and the rollback would end on that.
        before.emplace_back(key, settings.get(key));
        settings.set(key, value);
    }
    SaveOutcome out;
    try {
        out.written = settings.save(file, &out.error);
    } catch (const std::exception& e) {
        // An exception is turned into the same outcome as a false return, so both go through the
        // rollback below.
        out.written = false;
        out.error = e.what();
    }
    if (!out.written) {
        for (auto& [key, value] : before) settings.set(key, std::move(value));
        // A failure without a reason reports the file path, so the user's message does not end
        // after its prefix.
        if (out.error.empty()) out.error = file.string();
        return out;
    }
    // Reached only after a successful write. The home advantage is the one value handed to the
    // engine here; the others are just stored.
    for (const auto& [key, value] : values)
        if (key == "HOME_ADVANTAGE" && value.is_number()) ENGINE.set_home_advantage(value.get<double>());
    return out;
}

}  // namespace tp
