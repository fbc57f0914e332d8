// The design system as ttk reports it back.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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

// The look tables as a user sees them in the window: the look an unknown sport falls back
// to, and whose colours a row shows where several of its tags set one.
class ThemeTables : public WindowTest {
protected:
    void SetUp() override {
        shared_private_xvfb();
        WindowTest::SetUp();
    }
    /// The share of `rgb` in the part of `img` that the widget covers, or the cell of row
    /// `item` in `column` of the table `widget`.
    double share(const Image& img, const std::string& widget, std::uint32_t rgb, const std::string& item = "",
                 const std::string& column = "") {
        int x = std::stoi(call({"winfo", "rootx", widget})), y = std::stoi(call({"winfo", "rooty", widget}));
        int w = std::stoi(call({"winfo", "width", widget})), h = std::stoi(call({"winfo", "height", widget}));
        if (!item.empty()) {
            const std::vector<std::string> b = ip->call_list({widget, "bbox", item, column});
            if (b.size() != 4u) return 0.0;
            x += std::stoi(b[0]);
            y += std::stoi(b[1]);
            w = std::stoi(b[2]);
            h = std::stoi(b[3]);
        }
        return share_of(img, x, y, w, h, rgb);
    }
};

const TierTag& tier_tag(std::string_view name) {
    for (const TierTag& t : TIER_TAGS)
        if (t.tag == name) return t;
    throw std::invalid_argument("no row tag " + std::string(name));
}

TEST_F(ThemeTables, FallbackLooksAndTableOrders) {
    EXPECT_EQ(&sport_theme("hockey"), &sport_theme(DEFAULT_SPORT));
    EXPECT_EQ(&sport_theme(""), &sport_theme(DEFAULT_SPORT));
    // The palette by name gives the colour the window parts take under that name.
    const ThemePalette& t = THEME;
    EXPECT_EQ(theme_entries(), (std::vector<std::pair<std::string_view, std::string_view>>{
                                   {"bg_base", t.bg_base}, {"bg_panel", t.bg_panel}, {"bg_card", t.bg_card},
                                   {"bg_hover", t.bg_hover}, {"border", t.border},
                                   {"text_primary", t.text_primary}, {"text_muted", t.text_muted},
                                   {"accent_primary", t.accent_primary}, {"accent_success", t.accent_success},
                                   {"accent_warning", t.accent_warning}, {"accent_danger", t.accent_danger},
                                   {"accent_bb", t.accent_bb}, {"accent_v10", t.accent_v10}}));

    ZaroduzodAro& w = make_window();
    // The shown sport's button wears its look's accent, the other one the ghost face; a
    // sport the window does not know shows the default look.
    for (const char* sport : {"basketball", "hockey", ""}) {
        SCOPED_TRACE(std::string("sport \"") + sport + "\"");
        w._switch_sport(sport);
        const SportTheme& look = sport_theme(sport);
        EXPECT_EQ(ip->get_var(w.sport_view), look.key);
        const bool bb = look.key == "basketball";
        const Image img = screenshot_root(*ip);
        EXPECT_GT(share(img, bb ? w.btn_sport_basketball : w.btn_sport_football, colour(look.accent)), 0.4);
        EXPECT_GT(share(img, bb ? w.btn_sport_football : w.btn_sport_basketball, colour(THEME.bg_panel)), 0.4);
    }

    // Rows with several tags: the tag made first decides each colour it sets, so a live row
    // keeps its tier's colours and shows gold text only without a tier tag; the zebra face
    // shows only where no tier tag sets a background.
    struct Row {
        const char* what;
        std::vector<std::string> tags;
        std::string_view background, text;
    };
    const Row rows[] = {
        {"live, top tier", {"zebra_odd", "tier_high", "row_live"}, *tier_tag("tier_high").background,
         *tier_tag("tier_high").foreground},
        {"live, no signal", {"zebra_even", "tier_none", "row_live"}, THEME.bg_panel, *tier_tag("tier_none").foreground},
        {"live, no tier tag", {"zebra_odd", "row_live"}, THEME.bg_base, *tier_tag("row_live").foreground},
        {"middle tier beside a top probability tag", {"zebra_even", "high_prob", "tier_mid"},
         *tier_tag("tier_mid").background, *tier_tag("tier_mid").foreground},
    };
    // Full blocks: their pixels take the text colour whole, with no smoothing at edges.
    const std::string blocks = "████████████";
    std::vector<std::string> items;
    for (const Row& r : rows)
        items.push_back(call({w.tree, "insert", "", "end", "-values",
                              tk::list({"   ", "12:00", blocks, "L", "—", "—", "—"}), "-tags", tk::list_of(r.tags)}));
    const Image img = screenshot_root(*ip);
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_GT(share(img, w.tree, colour(rows[i].background), items[i], "#3"), 0.4);
        EXPECT_GT(share(img, w.tree, colour(rows[i].text), items[i], "#3"), 0.05);
    }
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
