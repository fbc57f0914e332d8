/*
 * Builds the settings form around global Tcl variables, one for each field, which are the only
 * link between the widgets and the code. The constructor fills them from the settings, the widgets
 * edit them, save reads them back as text and passes them to the form functions, and reset
 * overwrites them with defaults. The buttons call the owner's hooks, not save and reset directly.
 * The notify hook is called without a check, so it must be set before either of those two runs.
 */
#include "ui/tabs/settings_tab.h"

#include "app/settings.h"
#include "app/version.h"
#include "ui/tabs/settings_form.h"
#include "ui/theme.h"

namespace tp {

using tk::Word;

namespace {
constexpr std::string_view BG = "#15161f";

// The value must already have the field's kind, as form_value_of, form_default_of and a successful
// reading provide; get throws on a mismatch. Switches become 1 or 0 to match the -onvalue and
// -offvalue of the check buttons.
Word tk_value(const SettingField& f, const Json& v) {
    switch (f.kind) {
        case SettingKind::Flag: return Word(v.get<bool>() ? 1 : 0);
        case SettingKind::Whole: return Word(static_cast<long long>(v.get<std::int64_t>()));
        case SettingKind::Real: break;
    }
    return Word(v.get<double>());
}
}  // namespace

std::string SettingsTab::variable(std::string_view field) {
    // The leading colons name the global namespace, so widgets and code reach the same variable
    // from any Tcl scope.
    return "::tp_" + std::string(field);
}

SettingsTab::SettingsTab(tk::Interp& ip, std::string page, Settings& settings,
                         std::filesystem::path file, Hooks hooks)
    : ip_(ip), settings_(settings), file_(std::move(file)), hooks_(std::move(hooks)) {
    // The variables are set before any widget is tied to them, so each editor opens on the stored
    // value instead of one of its own. form_value_of has already replaced unusable values and
    // clamped the rest.
    for (const SettingField& f : SETTINGS_FORM_FIELDS)
        ip_.set_var(variable(f.field), tk_value(f, form_value_of(f, settings_.get(f.key))));

    settings_scroll = page + ".settings_scroll";
    scroll_ = std::make_unique<ScrollableFrame>(ip_, settings_scroll);
    settings_canvas = scroll_->canvas;
    ip_.call({"pack", settings_scroll, "-fill", "both", "-expand", 1});
    const std::string frm = scroll_->inner;

    const std::string update_frame = frm + ".update_frame";
    ip_.call({"frame", update_frame, "-background", BG});
    // The two-element padding puts 8 pixels above the frame and none below it.
    ip_.call({"pack", update_frame, "-fill", "x", "-pady", tk::list({8, 0})});
    btn_check_updates_settings = update_frame + ".check";
    ip_.call({"ttk::button", btn_check_updates_settings, "-text", "🔍 Проверить обновления",
              "-style", "TButton", "-command", ip_.command([this]() {
                  // The hook is tested at click time, so an owner may leave it empty and the
                  // button then does nothing.
                  if (hooks_.check_updates) hooks_.check_updates();
              })});
    ip_.call({"pack", btn_check_updates_settings, "-side", "left", "-padx", tk::list({0, 8})});
    version_lbl = update_frame + ".version";
    ip_.call({"label", version_lbl, "-text", "Версия: " + std::string(APP_VERSION), "-background",
              BG, "-foreground", "#888"});
    ip_.call({"pack", version_lbl, "-side", "left"});

    const std::string params_frame = frm + ".params_frame";
    ip_.call({"labelframe", params_frame, "-text", "Параметры модели", "-background", BG,
              "-foreground", "white", "-font", ui_font(ip_, 11, true)});
    ip_.call({"pack", params_frame, "-fill", "x", "-pady", 12});
    // Only the path is named here; the widget itself is created after the numeric rows.
    const std::string flags_frame = frm + ".flags_frame";
    int row_no = 0;
    for (const SettingField& f : SETTINGS_FORM_FIELDS) {
        // The table is walked twice, numbers in this pass and switches in the next, so each group
        // keeps the table's order even if the kinds were mixed. row_no counts the drawn rows only,
        // which leaves no gaps in the widget names.
        if (f.kind == SettingKind::Flag) continue;
        const std::string row = params_frame + ".row" + std::to_string(row_no++);
        ip_.call({"frame", row, "-background", BG});
        ip_.call({"pack", row, "-fill", "x", "-pady", 4});
        ip_.call({"label", row + ".title", "-text", f.title, "-background", BG, "-foreground",
                  "white", "-width", 25, "-anchor", "w"});
        ip_.call({"pack", row + ".title", "-side", "left"});
        const std::string control = row + ".control";
        const std::string var = variable(f.field);
        // Both editors take their limits from the table, yet a spin box also accepts typed text
        // outside them, which is why save clamps again and writes the result back.
        if (f.kind == SettingKind::Whole) {
            ip_.call({"spinbox", control, "-from", f.from, "-to", f.to, "-increment", 1,
                      "-textvariable", var, "-width", 5, "-background", "#1e1f2b",
                      "-foreground", "white", "-buttonbackground", "#555"});
        } else {
            ip_.call({"scale", control, "-from", f.from, "-to", f.to, "-resolution",
                      f.resolution, "-orient", "horizontal", "-variable", var, "-length", 200,
                      "-background", BG, "-foreground", "white", "-highlightthickness", 0});
        }
        ip_.call({"pack", control, "-side", "left", "-padx", 8});
        // Editors are filed under the field name, so finding one does not depend on its row
        // number.
        controls[std::string(f.field)] = control;
        if (f.kind == SettingKind::Real) {
            const std::string value = row + ".value";
            // The label shares the slider's variable, so Tk updates it during a drag without any
            // callback. A spin box shows its own number and gets no label.
            ip_.call({"label", value, "-textvariable", var, "-background", BG, "-foreground",
                      "#42d392", "-width", 7});
            ip_.call({"pack", value, "-side", "left"});
            value_labels[std::string(f.field)] = value;
        }
    }

    ip_.call({"labelframe", flags_frame, "-text", "Функции", "-background", BG, "-foreground",
              "white", "-font", ui_font(ip_, 11, true)});
    ip_.call({"pack", flags_frame, "-fill", "x", "-pady", 8});
    int flag_no = 0;
    for (const SettingField& f : SETTINGS_FORM_FIELDS) {
        // The reverse of the filter above, so every field gets exactly one editor. With the
        // present table motivation_var becomes .flag0.
        if (f.kind != SettingKind::Flag) continue;
        const std::string chk = flags_frame + ".flag" + std::to_string(flag_no++);
        ip_.call({"ttk::checkbutton", chk, "-text", f.title, "-variable", variable(f.field),
                  "-onvalue", 1, "-offvalue", 0, "-style", "TCheckbutton"});
        ip_.call({"pack", chk, "-anchor", "w", "-padx", 8, "-pady", 2});
        controls[std::string(f.field)] = chk;
    }

    btn_save = frm + ".btn_save";
    ip_.call({"ttk::button", btn_save, "-text", "💾 Сохранить настройки", "-style", "TButton",
              "-command", ip_.command([this]() {
                  if (hooks_.save) hooks_.save();
              })});
    ip_.call({"pack", btn_save, "-pady", 8});
    btn_reset = frm + ".btn_reset";
    ip_.call({"ttk::button", btn_reset, "-text", "⟳ Сбросить настройки", "-style", "TButton",
              "-command", ip_.command([this]() {
                  if (hooks_.reset) hooks_.reset();
              })});
    ip_.call({"pack", btn_reset, "-pady", 4});
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::save() {
    std::vector<std::string> texts;
    texts.reserve(SETTINGS_FORM_FIELDS.size());
    for (const SettingField& f : SETTINGS_FORM_FIELDS) {
        try {
            texts.push_back(ip_.get_var(variable(f.field)));
        } catch (const tk::TclError&) {
            // A variable that cannot be read still adds an empty text, which keeps each text at
            // its field's index. Empty text is unreadable, so the user gets that field's range
            // message.
            texts.emplace_back();
        }
    }
    const FormReading reading = read_settings_form(texts);
    // At this point neither the settings nor the editors have changed, so the user can correct the
    // text and save again.
    if (reading.error) {
        hooks_.notify("error", std::string(SETTINGS_TITLE), *reading.error);
        return;
    }
    // The spin box shows what is stored: a typed 500 reads back as 50.
    for (std::size_t i = 0; i < SETTINGS_FORM_FIELDS.size(); ++i)
        if (SETTINGS_FORM_FIELDS[i].kind == SettingKind::Whole)
            ip_.set_var(variable(SETTINGS_FORM_FIELDS[i].field),
                        tk_value(SETTINGS_FORM_FIELDS[i], reading.values[i].second));
    // The spin box was updated before this write. If the write fails, the settings return to their
    // old values while the editors keep the new ones, ready for another try.
    const SaveOutcome out = save_settings_form(settings_, reading.values, file_);
    if (!out.written) {
        hooks_.notify("error", "Ошибка", std::string(SETTINGS_SAVE_FAILED_PREFIX) + out.error);
        return;
    }
    hooks_.notify("info", std::string(SETTINGS_TITLE), std::string(SETTINGS_SAVED_TEXT));
}

// Only the Tcl variables change, and the bound widgets follow them. The settings and the file keep
// their values until save runs, so closing without saving discards the reset.
void SettingsTab::reset() {
    for (const SettingField& f : SETTINGS_FORM_FIELDS)
        ip_.set_var(variable(f.field), tk_value(f, form_default_of(f)));
    hooks_.notify("info", std::string(SETTINGS_TITLE), std::string(SETTINGS_RESET_TEXT));
}

}  // namespace tp
