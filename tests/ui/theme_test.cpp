// The design system as ttk reports it back.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui_support.h"
#include "ui/theme.h"

namespace tp::test {
namespace {

class ThemeTest : public InterpTest {
protected:
    std::string lookup(const std::string& style, const std::string& option,
                       const std::string& state = "") {
        if (state.empty()) return ip->call({"ttk::style", "lookup", style, option});
        return ip->call({"ttk::style", "lookup", style, option, tk::list({state})});
    }
};

struct StyleCase {
    const char* style;
    const char* option;
    const char* state;
    const char* expected;
};

TEST_F(ThemeTest, StyleValuesReadBack) {
    _apply_design_system(*ip);
    _apply_all_sport_styles(*ip);
    const StyleCase cases[] = {
        {".", "-background", "", "#181a23"},
        {".", "-foreground", "", "#e8eaf0"},
        {".", "-fieldbackground", "", "#0f1117"},
        {".", "-bordercolor", "", "#2e3142"},
        {"Primary.TButton", "-background", "", "#5b8cff"},
        {"Primary.TButton", "-foreground", "", "#ffffff"},
        {"Primary.TButton", "-background", "active", "#7ba2ff"},
        {"Primary.TButton", "-background", "disabled", "#1f222e"},
        {"Primary.TButton", "-foreground", "disabled", "#8b93a7"},
        {"Primary.TButton", "-padding", "", "10 6"},
        {"Primary.TButton", "-relief", "", "flat"},
        {"Primary.TButton", "-borderwidth", "", "0"},
        {"Primary.TButton", "-focuscolor", "", "#5b8cff"},
        {"Secondary.TButton", "-background", "", "#1f222e"},
        {"Secondary.TButton", "-foreground", "", "#e8eaf0"},
        {"Secondary.TButton", "-background", "active", "#2a2e3d"},
        {"Secondary.TButton", "-background", "disabled", "#1f222e"},
        {"Secondary.TButton", "-foreground", "disabled", "#8b93a7"},
        {"Danger.TButton", "-background", "", "#ff5c5c"},
        {"Danger.TButton", "-background", "active", "#ff8080"},
        {"Ghost.TButton", "-background", "", "#181a23"},
        {"Ghost.TButton", "-foreground", "", "#a8b0c4"},
        {"Ghost.TButton", "-background", "active", "#2a2e3d"},
        {"TButton", "-background", "", "#1f222e"},
        {"TButton", "-foreground", "", "#e8eaf0"},
        {"TButton", "-background", "active", "#2a2e3d"},
        {"TButton", "-foreground", "active", "#e8eaf0"},
        {"TButton", "-foreground", "disabled", "#8b93a7"},
        {"TLabel", "-background", "", "#181a23"},
        {"TFrame", "-background", "", "#181a23"},
        {"TCheckbutton", "-foreground", "", "#e8eaf0"},
        {"TRadiobutton", "-background", "", "#181a23"},
        {"TEntry", "-fieldbackground", "", "#0f1117"},
        {"TCombobox", "-fieldbackground", "", "#1f222e"},
        {"TCombobox", "-fieldbackground", "readonly", "#1f222e"},
        {"TCombobox", "-foreground", "readonly", "#e8eaf0"},
        {"TNotebook", "-tabmargins", "", "2 2 2 0"},
        {"TNotebook.Tab", "-background", "", "#181a23"},
        {"TNotebook.Tab", "-background", "selected", "#5b8cff"},
        {"TNotebook.Tab", "-foreground", "selected", "#ffffff"},
        {"TNotebook.Tab", "-foreground", "!selected", "#a8b0c4"},
        {"TNotebook.Tab", "-padding", "", "10 4"},
        {"Treeview", "-background", "", "#0f1117"},
        {"Treeview", "-rowheight", "", "30"},
        {"Treeview", "-background", "selected", "#2b4a8a"},
        {"Treeview", "-foreground", "selected", "#ffffff"},
        {"TProgressbar", "-troughcolor", "", "#0f1117"},
        {"Vertical.TScrollbar", "-arrowcolor", "", "#a8b0c4"},
        {"Horizontal.TScrollbar", "-background", "", "#1f222e"},
        {"Football.TButton", "-background", "", "#3ddc84"},
        {"Football.TButton", "-foreground", "", "#0f1117"},
        {"Football.TButton", "-background", "active", "#5aed9d"},
        {"Football.TButton", "-background", "disabled", "#1f5a2f"},
        {"Football.TButton", "-foreground", "disabled", "#8b93a7"},
        {"Football.TNotebook.Tab", "-background", "", "#0f1a12"},
        {"Football.TNotebook.Tab", "-background", "selected", "#1a2e1f"},
        {"Football.TNotebook.Tab", "-foreground", "selected", "#eaffea"},
        {"Football.TNotebook.Tab", "-foreground", "!selected", "#3ddc84"},
        {"Football.TNotebook.Tab", "-padding", "", "12 4"},
        {"Basketball.TButton", "-background", "", "#ff8c42"},
        {"Basketball.TButton", "-background", "active", "#ffa86b"},
        {"Basketball.TButton", "-background", "disabled", "#5a2f1f"},
        {"Basketball.TNotebook.Tab", "-background", "", "#1a120f"},
        {"Basketball.TNotebook.Tab", "-background", "selected", "#2e1f1a"},
        {"Basketball.TNotebook.Tab", "-foreground", "selected", "#fff4d6"},
    };
    for (const StyleCase& c : cases)
        EXPECT_EQ(lookup(c.style, c.option, c.state), c.expected)
            << c.style << " " << c.option << " [" << c.state << "]";
    EXPECT_EQ(ip->call({"ttk::style", "theme", "use"}), "clam");
    // Tk's dialogs are in Russian.
    EXPECT_EQ(ip->call({"namespace", "eval", "::tk", tk::list({"::msgcat::mc", "&Yes"})}), "&Да");
    EXPECT_EQ(ip->call({"namespace", "eval", "::tk", tk::list({"::msgcat::mc", "&No"})}), "&Нет");
    // A classic button (as in Tk's message boxes) takes a readable hover face.
    ip->call({"button", ".theme_probe"});
    EXPECT_EQ(ip->call({".theme_probe", "cget", "-activebackground"}), "#2a2e3d");
    EXPECT_EQ(ip->call({".theme_probe", "cget", "-activeforeground"}), "#e8eaf0");
    ip->call({"destroy", ".theme_probe"});
    // The test machine (Debian 12 with scripts/install-deps) has no Segoe UI: DejaVu Sans.
    EXPECT_EQ(lookup("Treeview", "-font"), "{DejaVu Sans} 9");
}

TEST_F(ThemeTest, UnknownOrEmptySportConfiguresOnlyTheFootballStyles) {
    _apply_design_system(*ip);
    for (const char* sport : {"hockey", ""}) {
        SCOPED_TRACE(sport);
        ip->call({"ttk::style", "configure", "Football.TButton", "-background", "#000000"});
        _apply_sport_styles(*ip, sport);
        EXPECT_EQ(lookup("Football.TButton", "-background"), "#3ddc84");
        EXPECT_EQ(lookup("Football.TNotebook.Tab", "-background"), "#0f1a12");
        EXPECT_EQ(lookup("Basketball.TButton", "-background"), lookup("TButton", "-background"));
        EXPECT_EQ(lookup("Hockey.TButton", "-background"), lookup("TButton", "-background"));
    }
}

TEST(ThemeTables, FallbackLooksAndTableOrders) {
    EXPECT_EQ(sport_theme("basketball").style_prefix, "Basketball");
    EXPECT_EQ(sport_theme("hockey").key, "football");
    EXPECT_EQ(sport_theme("").key, DEFAULT_SPORT);
    auto entries = theme_entries();
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries.front(), (std::pair<std::string_view, std::string_view>{"bg_base", "#0f1117"}));
    EXPECT_EQ(entries.back(), (std::pair<std::string_view, std::string_view>{"accent_v10", "#a78bfa"}));
    std::vector<std::string_view> tags;
    for (const TierTag& t : TIER_TAGS) tags.push_back(t.tag);
    EXPECT_EQ(tags, (std::vector<std::string_view>{"tier_high", "tier_mid", "tier_low",
                                                   "tier_none", "row_live", "high_prob",
                                                   "medium_prob", "low_prob"}));
}

TEST_F(ThemeTest, FontFamiliesFallBackToDejaVuWhereSegoeIsMissing) {
    // Segoe UI and Consolas are Windows faces that no Debian package ships; the faces the
    // install script brings are the fallbacks, and they are there.
    std::vector<std::string> families = ip->call_list({"font", "families"});
    auto has = [&](const char* f) {
        return std::find(families.begin(), families.end(), f) != families.end();
    };
    ASSERT_FALSE(has("Segoe UI")) << "this machine has Segoe UI: the fallback cannot be seen here";
    EXPECT_EQ(ui_font_family(*ip), "DejaVu Sans");
    EXPECT_EQ(mono_font_family(*ip), "DejaVu Sans Mono");
    EXPECT_TRUE(has("DejaVu Sans"));
    EXPECT_TRUE(has("DejaVu Sans Mono"));
}

TEST_F(ThemeTest, EveryGlyphFallbackFamilyIsInstalled) {
    // Names in Chinese, Japanese or Korean show as boxes unless a CJK face is there for
    // fontconfig to fall back on; the install script must bring every listed family.
    std::vector<std::string> families = ip->call_list({"font", "families"});
    for (std::string_view f : FONT_FALLBACKS)
        EXPECT_NE(std::find(families.begin(), families.end(), std::string(f)), families.end()) << f;
    // The CJK face really covers the three scripts: 中 (Chinese), あ (Japanese), 한 (Korean).
    for (const char* code : {"4e2d", "3042", "d55c"}) {
        const auto covers = run_command(std::string("fc-list ':charset=") + code + "' family");
        EXPECT_NE(covers.out.find("WenQuanYi Micro Hei"), std::string::npos) << code << ": " << covers.out;
    }
}

}  // namespace
}  // namespace tp::test
