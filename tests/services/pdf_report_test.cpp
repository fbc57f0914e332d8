// The PDF report: its flow of paragraphs and spaces, the match lines, and the rendered file
// read back with poppler's tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <vector>

#include "basketball/bb_engine.h"
#include "basketball/bb_example_game.h"
#include "records/json.h"
#include "services/pdf_report.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;
using K = PdfElement::Kind;

MatchFull football(std::string home, std::string away, std::string score, double tb15, Json value_1x2) {
    MatchFull m;
    m.basic.home = std::move(home);
    m.basic.away = std::move(away);
    m.basic.score = std::move(score);
    m.basic.league = "РПЛ";
    m.basic.time = "18:30";
    m.prob_tb15 = tb15;
    m.value_1x2 = std::move(value_1x2);
    return m;
}

MatchFull basketball(std::string home, std::string away, double winner, Json bb) {
    MatchFull m = make_basketball_match("bb_" + home, home, away, "20:00", "upcoming", "ВТБ", "u", "");
    m.prob_bb_winner = winner;
    m.bb_predictions = std::move(bb);
    return m;
}

const Json kFullBb = {{"pick", "P1"},        {"total_pick", "БОЛЬШЕ 162.5"}, {"handicap_pick", "P1 -4.5"},
                      {"confidence", "High"}, {"ai_summary", "строка 1\nстрока 2\nстрока 3"}};

PdfElement para(PdfStyle s, std::string t) { return {K::Paragraph, s, std::move(t), 0.0}; }
PdfElement gap(double pt) { return {K::Space, PdfStyle::Body, "", pt}; }

TEST(PdfLines, AnOutsideNameIsDrawnAtMostSoLongAndMarkedAsCut) {
    const std::string hostile = read_file(fs::path(TABLORA_SOURCE_DIR) / "tests/data/hostile/pdf-long-team-name.txt");
    ASSERT_EQ(hostile.size(), 40000u);
    const std::string drawn = std::string(MAX_PDF_NAME_CHARS - 1, 'W') + "…";
    EXPECT_EQ(pdf_drawn_name(hostile), drawn);
    EXPECT_EQ(pdf_drawn_name(std::string(MAX_PDF_NAME_CHARS, 'W')), std::string(MAX_PDF_NAME_CHARS, 'W'));
    // Cut between characters, never inside one.
    std::string cyrillic;
    for (std::size_t i = 0; i < MAX_PDF_NAME_CHARS + 5; ++i) cyrillic += "Ж";
    std::string cut;
    for (std::size_t i = 0; i + 1 < MAX_PDF_NAME_CHARS; ++i) cut += "Ж";
    EXPECT_EQ(pdf_drawn_name(cyrillic), cut + "…");
    EXPECT_EQ(pdf_football_line(football(hostile, "Спартак", "", 0.5, {})),
              "РПЛ · 18:30 · " + drawn + " — Спартак — ТБ 1.5: 50.0%, Kelly П1: 0.00%");
    MatchFull bb = basketball("A", hostile, 0.5, {});
    bb.basic.league = hostile;
    const std::string line = pdf_basketball_line(bb);
    EXPECT_EQ(line.rfind(drawn + " · 20:00 · A — " + drawn + " — победитель: ", 0), 0u) << line.substr(0, 300);
}

// The model's example game as the engine predicts it (team 1 the favourite), its teams named
// `p1` and `p2`, the league named `league`.
MatchFull predicted_basketball(const std::string& p1, const std::string& p2, const std::string& league) {
    BB_Match game = example_game();
    game.p1 = p1;
    game.p2 = p2;
    game.league = league;
    MatchFull m = make_basketball_match("bb_" + game.url, p1, p2, "20:00", "upcoming", league, game.url, "");
    calculate_basketball_predictions(m, &game);
    return m;
}

TEST(PdfLines, BasketballTextsTakeTheSameCutAsFootball) {
    const std::string hostile = read_file(fs::path(TABLORA_SOURCE_DIR) / "tests/data/hostile/pdf-long-team-name.txt");
    const std::string drawn = pdf_drawn_name(hostile);
    // The engine names both teams in its summary; drawn, they are cut as in the line.
    const MatchFull plain = predicted_basketball("Альфа", "Бета", "ВТБ");
    const MatchFull game = predicted_basketball(hostile, "Бета (Rus)", hostile);
    const std::string want_summary = [&] {
        std::string s = pdf_basketball_summary(plain);
        for (std::size_t at; (at = s.find("Альфа")) != std::string::npos;) s.replace(at, 10, drawn);
        return s;
    }();
    ASSERT_EQ(pdf_basketball_summary(plain).rfind("Фаворит — хозяева Альфа (", 0), 0u) << pdf_basketball_summary(plain);
    EXPECT_EQ(pdf_basketball_summary(game), want_summary);
    EXPECT_EQ(pdf_basketball_line(game).rfind(drawn + " · 20:00 · " + drawn + " — Бета (Rus) — победитель: P1 (", 0), 0u);

    // The engine's label of a team is the name before "(": that is what its summary shows.
    const MatchFull labelled = predicted_basketball("Бета", hostile + " (Kaz)", "ВТБ");
    const std::string summary = pdf_basketball_summary(labelled);
    EXPECT_EQ(summary.find(hostile.substr(0, MAX_PDF_NAME_CHARS)), std::string::npos);
    EXPECT_NE(summary.find(" " + drawn + " "), std::string::npos) << summary.substr(0, 400);

    // Stored values of the line, and a summary that is long by itself, are cut too.
    MatchFull odd = basketball("A", "B", 0.5,
                               {{"pick", hostile}, {"total_pick", hostile}, {"handicap_pick", "P1 -4.5"},
                                {"confidence", hostile}, {"ai_summary", hostile}});
    EXPECT_EQ(pdf_basketball_line(odd), "ВТБ · 20:00 · A — B — победитель: " + drawn + " (50%), тотал: " + drawn +
                                            ", фора: P1 -4.5, уверенность: " + drawn);
    EXPECT_EQ(pdf_basketball_summary(odd), hostile.substr(0, MAX_PDF_SUMMARY_CHARS - 1) + "…");

    // Every paragraph of such a report stays short.
    const PdfReport r = build_pdf_report({game, labelled, odd}, "1.2");
    for (const PdfElement& e : r.flow) EXPECT_LE(e.text.size(), MAX_PDF_SUMMARY_CHARS + 2) << e.text.substr(0, 80);
}

TEST(PdfLines, FootballAndBasketballCases) {
    struct Case {
        const char* name;
        MatchFull m;
        const char* want;
    };
    const Case football_cases[] = {
        {"full", football("Зенит", "Спартак", "2:1", 0.834, {{"kelly_home", 0.0125}}),
         "РПЛ · 18:30 · Зенит 2:1 Спартак — ТБ 1.5: 83.4%, Kelly П1: 1.25%"},
        {"no score, no value", football("Зенит", "Спартак", "", 0.5, Json::object()),
         "РПЛ · 18:30 · Зенит — Спартак — ТБ 1.5: 50.0%, Kelly П1: 0.00%"},
        {"value without kelly", football("A", "B", "0:0", 0.0, {{"kelly_away", 0.5}}),
         "РПЛ · 18:30 · A 0:0 B — ТБ 1.5: 0.0%, Kelly П1: 0.00%"},
        {"kelly not a number", football("A", "B", "0:0", 0.9995, {{"kelly_home", "x"}}),
         "РПЛ · 18:30 · A 0:0 B — ТБ 1.5: 100.0%, Kelly П1: —"},
    };
    for (const auto& c : football_cases) EXPECT_EQ(pdf_football_line(c.m), c.want) << c.name;

    const Case basketball_cases[] = {
        {"full", basketball("Альфа", "Бета", 0.629, kFullBb),
         "ВТБ · 20:00 · Альфа — Бета — победитель: P1 (63%), тотал: БОЛЬШЕ 162.5, фора: P1 -4.5, "
         "уверенность: High"},
        {"no predictions", basketball("Альфа", "Бета", 0.634, Json::object()),
         "ВТБ · 20:00 · Альфа — Бета — победитель: — (63%), тотал: —, фора: —, уверенность: —"},
        {"shown untranslated", basketball("A", "B", 0.5, {{"pick", "SKIP"}, {"confidence", "Skip"}}),
         "ВТБ · 20:00 · A — B — победитель: SKIP (50%), тотал: —, фора: —, уверенность: Skip"},
    };
    for (const auto& c : basketball_cases) EXPECT_EQ(pdf_basketball_line(c.m), c.want) << c.name;

    EXPECT_EQ(pdf_basketball_summary(basketball("A", "B", 0.5, kFullBb)), "строка 1 строка 2 строка 3");
    EXPECT_EQ(pdf_basketball_summary(basketball("A", "B", 0.5, Json::object())), "");
}

TEST(PdfFlow, BothSportsInListOrderOtherSportsLeftOut) {
    MatchFull tennis = football("Теннис", "X", "", 0.9, Json::object());
    tennis.sport = "tennis";
    const std::vector<MatchFull> list = {
        basketball("Альфа", "Бета", 0.629, kFullBb), football("Зенит", "Спартак", "2:1", 0.834, {{"kelly_home", 0.0125}}),
        tennis, basketball("Гамма", "Дельта", 0.51, Json::object()), football("Локо", "ЦСКА", "", 0.7, Json::object())};
    const PdfReport r = build_pdf_report(list, "1.2");
    EXPECT_EQ(r.football, 2u);
    EXPECT_EQ(r.basketball, 2u);
    const PdfFlow want = {
        para(PdfStyle::Title, "Tablora Predictor Report v1.2"),
        gap(12),
        para(PdfStyle::Heading2, "⚽ Футбол — 2 матчей"),
        gap(6),
        para(PdfStyle::Heading3, pdf_football_line(list[1])),
        gap(4),
        para(PdfStyle::Heading3, pdf_football_line(list[4])),
        gap(4),
        gap(14),
        para(PdfStyle::Heading2, "🏀 Баскетбол — 2 матчей"),
        gap(6),
        para(PdfStyle::Heading3, pdf_basketball_line(list[0])),
        para(PdfStyle::Body, "строка 1 строка 2 строка 3"),
        gap(4),
        para(PdfStyle::Heading3, pdf_basketball_line(list[3])),
        gap(4),
    };
    EXPECT_EQ(r.flow, want);
}

TEST(PdfFlow, OneSportOnlyAndTheTwentyFiveCap) {
    // Basketball only: the football heading with 0 and its "none" text.
    const PdfReport bb = build_pdf_report({basketball("A", "B", 0.5, {}), basketball("C", "D", 0.5, {}),
                                           basketball("E", "F", 0.5, {})},
                                          "1.2");
    ASSERT_GE(bb.flow.size(), 5u);
    EXPECT_EQ(bb.flow[2], para(PdfStyle::Heading2, "⚽ Футбол — 0 матчей"));
    EXPECT_EQ(bb.flow[4], para(PdfStyle::Body, "Нет футбольных матчей."));
    EXPECT_EQ(bb.flow[6], para(PdfStyle::Heading2, "🏀 Баскетбол — 3 матчей"));
    EXPECT_EQ(bb.football, 0u);
    EXPECT_EQ(bb.basketball, 3u);

    // Football only, 30 of them: all counted, the first 25 listed in order, no basketball heading.
    std::vector<MatchFull> many;
    for (int i = 0; i < 30; ++i) many.push_back(football("Дом" + std::to_string(i), "Гость", "", 0.5, {}));
    const PdfReport f = build_pdf_report(many, "1.2");
    EXPECT_EQ(f.flow[2], para(PdfStyle::Heading2, "⚽ Футбол — 30 матчей"));
    std::vector<std::string> lines;
    for (const auto& e : f.flow) {
        EXPECT_EQ(e.text.find("Баскетбол"), std::string::npos);
        if (e.style == PdfStyle::Heading3) lines.push_back(e.text);
    }
    ASSERT_EQ(lines.size(), 25u);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], pdf_football_line(many[i]));
    EXPECT_EQ(f.flow.back(), gap(4));
}

// The text poppler extracts, with every run of blanks and line breaks as one blank (the
// layout wraps long lines).
std::string pdf_text(const fs::path& pdf) {
    const auto r = run_command("pdftotext -enc UTF-8 '" + pdf.string() + "' - 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return std::regex_replace(r.out, std::regex("\\s+"), " ");
}

TEST(PdfFile, A4WithEveryLineReadableAndFontsEmbedded) {
    std::vector<MatchFull> list = {football("Зенит <b>&amp; [exec rm -rf x] $y {z}", "Спартак \"q\"", "", 0.834,
                                            {{"kelly_home", 0.0125}}),
                                   football("Локо", "ЦСКА", "1:0", 0.7, Json::object())};
    for (int i = 0; i < 28; ++i) list.push_back(basketball("Клуб" + std::to_string(i), "Соперник", 0.6, kFullBb));
    TempDir dir;
    const auto path = dir / "report.pdf";
    write_file(path, "old content");  // replaced whole
    const PdfOutcome out = export_pdf_report(path.string(), list, "1.2");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.kind, "info");
    EXPECT_EQ(out.title, "PDF");
    EXPECT_EQ(out.message, "Сохранён\n" + path.string() + "\n(⚽ 2 / 🏀 28)");
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    const auto info = run_command("pdfinfo '" + path.string() + "'");
    ASSERT_EQ(info.exit_code, 0) << info.out;
    EXPECT_NE(info.out.find("Page size:       595.276 x 841.89 pts (A4)"), std::string::npos) << info.out;
    // 25 basketball lines with their summaries do not fit on one page.
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info.out, pages, std::regex("Pages:\\s+(\\d+)")));
    EXPECT_GE(std::stoi(pages[1]), 2);

    const std::string text = pdf_text(path);
    for (const std::string& want :
         {std::string("Tablora Predictor Report v1.2"), std::string("Футбол — 2 матчей"),
          std::string("Баскетбол — 28 матчей"), pdf_football_line(list[0]), pdf_football_line(list[1]),
          std::string("строка 1 строка 2 строка 3")})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // The name with markup and Tcl characters is there literally, not as bold "&".
    EXPECT_NE(text.find("Зенит <b>&amp; [exec rm -rf x] $y {z} — Спартак \"q\""), std::string::npos) << text;
    for (int i = 0; i < 25; ++i)
        EXPECT_NE(text.find(pdf_basketball_line(list[static_cast<std::size_t>(i) + 2])), std::string::npos) << i;
    for (int i = 25; i < 28; ++i) EXPECT_EQ(text.find("Клуб" + std::to_string(i) + " "), std::string::npos) << i;

    // The sport signs come from the colour emoji font, drawn as pictures just left of the
    // heading words: dark for the ball of football, orange for basketball.
    const auto bbox = run_command("pdftotext -bbox -f 1 -l 1 '" + path.string() + "' -");
    const auto page = dir / "page";
    ASSERT_EQ(run_command("pdftoppm -r 72 -f 1 -l 1 -singlefile '" + path.string() + "' '" +
                          page.string() + "'").exit_code, 0);
    auto sign_box = [&](const std::string& word) {
        std::smatch m;
        const std::regex re("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">" + word + "<");
        EXPECT_TRUE(std::regex_search(bbox.out, m, re)) << word << "\n" << bbox.out;
        if (m.empty()) return std::string("1x1+0+0");
        const int x = static_cast<int>(std::stod(m[1])), y = static_cast<int>(std::stod(m[2]));
        const int h = static_cast<int>(std::stod(m[3])) - y;
        return std::to_string(x - 74) + "x" + std::to_string(h) + "+72+" + std::to_string(y);
    };
    auto mean = [&](const std::string& box, const char* channel) {
        const auto r = run_command("convert '" + page.string() + ".ppm' -crop " + box + " -format '%[fx:mean" +
                                   channel + "]' info:");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        return std::stod(r.out);
    };
    const std::string ball = sign_box("Футбол");
    EXPECT_LT(mean(ball, ""), 0.8) << "no sign before the football heading";
    const std::string hoop = sign_box("Баскетбол");
    EXPECT_GT(mean(hoop, ".r") - mean(hoop, ".b"), 0.15) << "no orange sign before the basketball heading";

    // The Cyrillic fonts travel inside the file.
    const auto fonts = run_command("pdffonts '" + path.string() + "'");
    ASSERT_EQ(fonts.exit_code, 0) << fonts.out;
    EXPECT_NE(fonts.out.find("DejaVuSans"), std::string::npos) << fonts.out;
    EXPECT_EQ(fonts.out.find(" no "), std::string::npos) << "a font is not embedded:\n" << fonts.out;
}

TEST(PdfFile, BasketballOnlySaysThereIsNoFootball) {
    TempDir dir;
    const auto path = dir / "bb.pdf";
    const PdfOutcome out =
        export_pdf_report(path.string(), {basketball("A", "B", 0.5, {}), basketball("C", "D", 0.5, {})}, "1.2");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.message, "Сохранён\n" + path.string() + "\n(⚽ 0 / 🏀 2)");
    const std::string text = pdf_text(path);
    EXPECT_NE(text.find("Футбол — 0 матчей Нет футбольных матчей."), std::string::npos) << text;
    EXPECT_NE(text.find("Баскетбол — 2 матчей"), std::string::npos) << text;
}

TEST(PdfFile, AParagraphLongerThanAPageGoesOnOverThePageBreak) {
    std::string summary;
    for (int i = 0; i < 700; ++i) summary += "слово" + std::to_string(i) + " ";
    summary += "КОНЕЦ";
    TempDir dir;
    const auto path = dir / "long.pdf";
    ASSERT_TRUE(export_pdf_report(path.string(), {basketball("A", "B", 0.5, {{"ai_summary", summary}})}, "1.2").ok);
    // Every word is on some page, and the last one is on the last page.
    const std::string text = pdf_text(path);
    for (int i = 0; i < 700; i += 50) EXPECT_NE(text.find("слово" + std::to_string(i) + " "), std::string::npos) << i;
    const auto info = run_command("pdfinfo '" + path.string() + "'");
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info.out, pages, std::regex("Pages:\\s+(\\d+)")));
    const std::string last = pages[1];
    const auto tail = run_command("pdftotext -enc UTF-8 -f " + last + " -l " + last + " '" + path.string() + "' -");
    EXPECT_NE(tail.out.find("КОНЕЦ"), std::string::npos) << "pages: " << last;
    EXPECT_GE(std::stoi(last), 2);
}

// Each word of the file with its page (from 1) and the top of its box in points, through
// poppler's word boxes.
struct PlacedWord {
    int page;
    double top;
    std::string text;
};
std::vector<PlacedWord> placed_words(const fs::path& pdf) {
    const auto r = run_command("pdftotext -bbox '" + pdf.string() + "' - 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<PlacedWord> out;
    int page = 0;
    const std::regex item(R"re(<page |<word xMin="[^"]*" yMin="([^"]*)"[^>]*>([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), item); it != std::sregex_iterator(); ++it) {
        if ((*it)[0].str().rfind("<page", 0) == 0) {
            ++page;
            continue;
        }
        out.push_back({page, std::stod((*it)[1].str()), (*it)[2].str()});
    }
    return out;
}

TEST(PdfFile, PageBreaksKeepShortParagraphsWholeAndStartEveryPageAtTheTopMargin) {
    // Headings, spaces and three-line paragraphs, enough for several pages: some page ends
    // fall inside a paragraph, some on a space, some before a heading.
    PdfFlow flow;
    // Lengths and spaces vary, so that the page ends fall at other places on each page.
    for (int k = 0; k < 90; ++k) {
        flow.push_back(para(PdfStyle::Heading3, "Заголовок" + std::to_string(k)));
        flow.push_back(gap(4 + 5 * (k % 4)));
        std::string body = "НАЧАЛО" + std::to_string(k);
        for (int line = 0; line < k % 5; ++line) body += "\nсередина";
        flow.push_back(para(PdfStyle::Body, body + "\nКОНЕЦ" + std::to_string(k)));
        if (k % 3 == 0) flow.push_back(gap(30));
    }
    TempDir dir;
    const auto path = dir / "breaks.pdf";
    ASSERT_TRUE(write_pdf_flow(path, flow));
    const std::vector<PlacedWord> words = placed_words(path);
    std::map<std::string, int> page_of;
    std::map<int, double> page_top;
    for (const PlacedWord& w : words) {
        page_of[w.text] = w.page;
        page_top.emplace(w.page, w.top);  // the first word of each page
        page_top[w.page] = std::min(page_top[w.page], w.top);
    }
    ASSERT_GE(page_top.size(), 4u);
    for (int k = 0; k < 90; ++k) {
        const std::string n = std::to_string(k);
        ASSERT_TRUE(page_of.count("НАЧАЛО" + n) && page_of.count("КОНЕЦ" + n)) << k;
        EXPECT_EQ(page_of["НАЧАЛО" + n], page_of["КОНЕЦ" + n]) << "paragraph " << k << " was split";
    }
    // A heading's space before it, or a space that ended the last page, is no blank at the
    // top of the next: every page's first line sits at the 72 pt margin (its glyphs' box
    // starts a little below the line's top).
    for (const auto& [page, top] : page_top) {
        EXPECT_GE(top, 72.0) << "page " << page;
        EXPECT_LT(top, 72.0 + 4.0) << "page " << page;
    }
}

TEST(PdfFile, AnUnwritableTargetFailsAndLeavesNothing) {
    TempDir dir;
    write_file(dir / "plain.txt", "x");
    // A missing folder, and a "folder" that is a file (fails for root too).
    for (const fs::path& path : {dir / "missing" / "r.pdf", dir / "plain.txt" / "r.pdf"}) {
        const PdfOutcome out = export_pdf_report(path.string(), {football("A", "B", "", 0.5, {})}, "1.2");
        EXPECT_FALSE(out.ok) << path;
        EXPECT_EQ(out.kind, "error");
        EXPECT_EQ(out.title, "PDF");
        EXPECT_EQ(out.message.rfind("Не удалось сохранить\n" + path.string() + "\n", 0), 0u) << out.message;
        EXPECT_FALSE(out.error.empty());
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    }
    EXPECT_EQ(pdf_missing_component_text(), "Установите pango и cairo для PDF экспорта");
}

}  // namespace
}  // namespace tp::test
