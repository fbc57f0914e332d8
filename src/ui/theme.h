#pragma once
// The window's one dark look: the palette, the per-sport looks, the named button styles,
// the match-table row tags, the fonts, and the functions that write the ttk styles.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp::tk {
class Interp;
class Word;
}  // namespace tp::tk

namespace tp {

/// The palette: 13 colours every window part takes its colours from.
struct ThemePalette {
    std::string_view bg_base = "#0f1117";
    std::string_view bg_panel = "#181a23";
    std::string_view bg_card = "#1f222e";
    std::string_view bg_hover = "#2a2e3d";
    std::string_view border = "#2e3142";
    std::string_view text_primary = "#e8eaf0";
    std::string_view text_muted = "#a8b0c4";
    std::string_view accent_primary = "#5b8cff";
    std::string_view accent_success = "#3ddc84";
    std::string_view accent_warning = "#ffb020";
    std::string_view accent_danger = "#ff5c5c";
    std::string_view accent_bb = "#ff8c42";
    std::string_view accent_v10 = "#a78bfa";
};
inline constexpr ThemePalette THEME{};

/// The palette as (name, colour) pairs in its order.
std::vector<std::pair<std::string_view, std::string_view>> theme_entries();

/// Colours outside the palette that the look fixes.
/// Disabled text: light enough for 4.5:1 on the panel and card faces (a darker grey read
/// 3.4:1 on a disabled button).
inline constexpr std::string_view DISABLED_TEXT = "#8b93a7";
/// Text on a light face under the pointer (the light blue and light red hovers).
inline constexpr std::string_view HOVER_DARK_TEXT = "#0f1117";
inline constexpr std::string_view SELECTED_ROW_BG = "#2b4a8a";
inline constexpr std::string_view SELECTED_TEXT = "#ffffff";
/// The root window and scrollable frames: a shade that is not in the palette.
inline constexpr std::string_view ROOT_BG = "#15161f";

struct SportTheme {
    std::string_view key;
    std::string_view label;
    std::string_view style_prefix;
    std::string_view accent;
    std::string_view accent_hover;
    std::string_view accent_disabled_bg;
    std::string_view fg;
    std::string_view fg_selected;
    std::string_view tab_bg;
    std::string_view tab_selected;
};

inline constexpr std::array<SportTheme, 2> SPORT_THEMES{{
    {"football", "⚽ Футбол", "Football", "#3ddc84", "#5aed9d", "#1f5a2f", "#0f1117", "#eaffea",
     "#0f1a12", "#1a2e1f"},
    {"basketball", "🏀 Баскетбол", "Basketball", "#ff8c42", "#ffa86b", "#5a2f1f", "#0f1117",
     "#fff4d6", "#1a120f", "#2e1f1a"},
}};
inline constexpr std::string_view DEFAULT_SPORT = "football";

/// The look of `sport`, or of DEFAULT_SPORT when the key is empty or unknown.
const SportTheme& sport_theme(std::string_view sport);

struct ButtonStyle {
    std::string_view style;
    std::string_view bg;
    std::string_view fg;
    std::string_view active;
};

inline constexpr std::array<ButtonStyle, 4> BUTTON_STYLES{{
    {"Primary.TButton", THEME.accent_primary, "#ffffff", "#7ba2ff"},
    {"Secondary.TButton", THEME.bg_card, THEME.text_primary, THEME.bg_hover},
    {"Danger.TButton", THEME.accent_danger, "#ffffff", "#ff8080"},
    {"Ghost.TButton", THEME.bg_panel, THEME.text_muted, THEME.bg_hover},
}};

struct TierTag {
    std::string_view tag;
    std::optional<std::string_view> background;
    std::optional<std::string_view> foreground;
};

/// Row tags of the match tables; their order is a precedence order (first created wins).
inline constexpr std::array<TierTag, 8> TIER_TAGS{{
    {"tier_high", "#1f5a2f", "#eaffea"},
    {"tier_mid", "#5a4a1f", "#fff4d6"},
    {"tier_low", "#4a2530", "#ffdede"},
    {"tier_none", std::nullopt, "#9aa0b5"},
    {"row_live", std::nullopt, "#ffd700"},
    {"high_prob", "#1f5a2f", "#eaffea"},
    {"medium_prob", "#5a4a1f", "#fff4d6"},
    {"low_prob", "#4a2530", "#ffdede"},
}};

/// The families fontconfig takes a character from when the interface family lacks it (Tk
/// asks fontconfig per character): Cyrillic and the rest of Europe, emoji, and Chinese,
/// Japanese and Korean team names (one compact face for all three; without it they show as
/// empty boxes). scripts/install-deps installs each of them.
inline constexpr std::array<std::string_view, 3> FONT_FALLBACKS = {"DejaVu Sans", "Noto Color Emoji",
                                                                   "WenQuanYi Micro Hei"};

/// Font families: "Segoe UI" and "Consolas" where installed, else DejaVu Sans and DejaVu
/// Sans Mono, so the layout keeps its proportions on Linux.
std::string ui_font_family(tk::Interp& ip);
std::string mono_font_family(tk::Interp& ip);
/// A font description {family size ?bold?} in the interface family.
tk::Word ui_font(tk::Interp& ip, int size, bool bold = false);

/// Selects the ttk theme "clam" and configures every shared style.
void _apply_design_system(tk::Interp& ip);
/// Configures "<prefix>.TButton" and "<prefix>.TNotebook.Tab" of one sport's look.
/// The sport tab style's padding either side of a title, as designed; a narrow notebook
/// squeezes it (`tab_padding`).
inline constexpr int SPORT_TAB_PADDING = 12;
void _apply_sport_styles(tk::Interp& ip, std::string_view sport, int tab_padding = SPORT_TAB_PADDING);
/// Sets the tab padding of every sport's notebook style.
void _set_sport_tab_padding(tk::Interp& ip, int tab_padding);
/// The same for every sport, in table order.
void _apply_all_sport_styles(tk::Interp& ip);

}  // namespace tp
