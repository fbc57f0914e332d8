// The help topics, the help search and the About text, as plain text.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/version.h"
#include "basketball/bb_engine.h"
#include "records/utf8.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui/table/match_rows.h"
#include "ui/tabs/help_content.h"

namespace tp::test {
namespace {

// Empty pieces are kept, so a text with n newlines gives n + 1 lines: "a\n" becomes {"a", ""}, and
// an empty text becomes {""}. The result therefore has at least one element, which is why callers
// may use front() without a check.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// Works on bytes and steps one byte past the start of each hit, so overlapping hits count too:
// "aa" occurs twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// The order matters. The tests below pair this list by index with FAQ_BLOCKS() and kQuestions, and
// the search tests name the expected topics by these indices. Moving a title means moving its
// questions and renumbering those expectations.
const std::vector<std::string> kTitles = {
    "🚀 БЫСТРЫЙ СТАРТ (1–2 минуты)",
    "⚽ ФУТБОЛ: ЧТЕНИЕ ПРОГНОЗОВ",
    "🏀 БАСКЕТБОЛ: ПРОГНОЗЫ",
    "📈 ТОЧНОСТЬ И АНАЛИТИКА",
    "📤 ЭКСПОРТ ДАННЫХ",
    "🔄 ОБНОВЛЕНИЯ И СОВМЕСТИМОСТЬ",
    "⚙️ НАСТРОЙКИ, ДАННЫЕ И ПРОИЗВОДИТЕЛЬНОСТЬ",
    "📡 ИСТОЧНИКИ ДАННЫХ И ОГРАНИЧЕНИЯ",
    "🔒 ПРИВАТНОСТЬ И ПДЗ (GDPR)",
};

// The questions of every topic, in order.
const std::vector<std::vector<std::string>> kQuestions = {
    {"❓ Как запустить анализ?", "❓ Что нового в v1.3?", "❓ Горячие клавиши"},
    {"❓ Что означает «ТБ 1.5 (%)»?", "❓ Что означает «Kelly П1 / П2»?",
     "❓ Как читать блок «Таймы»?"},
    {"❓ Что показывают баскетбольные колонки?", "❓ Что значит «95% тотал» и «95% разница»?",
     "❓ Как читать прогноз по четвертям?", "❓ Что значит «Только надёжные ББ»?",
     "❓ Почему нет рекомендации по тоталу?"},
    {"❓ Где посмотреть статистику точности?", "❓ Что значат метрики?",
     "❓ Что такое калибровка?", "❓ Почему у меня мало данных?",
     "❓ Насколько можно доверять этим цифрам?"},
    {"❓ Как экспортировать результаты?", "❓ Почему в файле два раздела?",
     "❓ Куда сохраняется файл?"},
    {"❓ Что было добавлено в v1.3?", "❓ Как обновить программу?",
     "❓ Что будет в следующих версиях?",
     "❓ Что делать, если программа не запускается после обновления?"},
    {"❓ Где хранятся мои данные?", "❓ Что делать, если программа работает медленно?",
     "❓ Что означает индикатор соединения?", "❓ Как сбросить все данные?",
     "❓ Как включить офлайн-режим?", "❓ Не нашли ответ?"},
    {"❓ Откуда берутся данные?", "❓ Почему программа иногда ждёт перед загрузкой?",
     "❓ Матч не нашёлся — это ошибка?", "❓ Насколько точные прогнозы?",
     "❓ Можно ли гарантировать прибыль?", "❓ Как связаться с поддержкой?"},
    {"❓ Какие данные собирает программа?", "❓ Как удалить все свои данные?"},
};

// Walks each body line by line and sorts the lines into questions, empty lines and answers. The
// questions are collected on the way and compared as one list at the end, so a missing, extra or
// reordered question fails as well.
TEST(HelpTopics, TitlesQuestionsAndBodyLayout) {
    const auto& topics = FAQ_BLOCKS();
    // Fatal, because the loop indexes the expected titles with the topics' own index.
    ASSERT_EQ(topics.size(), kTitles.size());
    for (std::size_t i = 0; i < topics.size(); ++i) {
        SCOPED_TRACE(kTitles[i]);
        EXPECT_EQ(topics[i].title, kTitles[i]);
        const std::string body(topics[i].body);
        // Fatal, because front() and back() need a character to read, and body.size() - 2 below is
        // unsigned and would wrap for a shorter body.
        ASSERT_GE(body.size(), 2u);
        EXPECT_EQ(body.front(), '\n');
        EXPECT_EQ(body.back(), '\n');
        std::vector<std::string> questions;
        // The outer newlines are cut off first. Otherwise the split would yield an empty first and
        // last line, and k == 0 would no longer be the line that opens the body.
        const auto lines = split_lines(body.substr(1, body.size() - 2));
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const std::string& l = lines[k];
            // rfind with position 0 can match only at the start, so this is a "starts with" test
            // that does not scan the rest of the line.
            if (l.rfind("❓ ", 0) == 0) {
                questions.push_back(l);
                // A question opens the body or follows an empty line.
                EXPECT_TRUE(k == 0 || lines[k - 1].empty()) << l;
            } else if (!l.empty()) {
                EXPECT_EQ(l.rfind("   ", 0), 0u) << "answer lines are indented: " << l;
            }
        }
        EXPECT_EQ(questions, kQuestions[i]);
    }
}

TEST(HelpTopics, BlockTextAndWholeHelp) {
    const std::string r67 = faq_topic_rule();
    // utf8_length counts characters, where size() would count bytes. Together with the count of
    // the glyph two lines down it proves that the rule is made of that glyph alone: 67 characters,
    // 67 of them "━".
    EXPECT_EQ(utf8_length(r67), 67u);
    EXPECT_EQ(utf8_length(header_rule()), 51u);
    EXPECT_EQ(count_of(r67, "━"), 67u);
    // The body brings its own outer newlines. The leading one makes the empty line under the
    // second rule, and the trailing one ends the last answer, after which the block adds one more
    // newline. The lines are: rule, title, rule, empty, B, empty.
    EXPECT_EQ(_faq_block_text("T", "\nB\n"), r67 + "\n🔹 T\n" + r67 + "\n\nB\n\n");

    const std::string all = _get_faq_content();
    const std::string r51 = header_rule();
    const std::string head = r51 + "\n📚 СПРАВОЧНЫЙ ЦЕНТР — Tablora Predictor v1.3\n" + r51 + "\n\n";
    // Fatal, because the text is cut at head.size() next, and with another header the split would
    // start in the wrong place.
    ASSERT_EQ(all.rfind(head, 0), 0u);
    // After the header the nine topics in their order, each title between two rules, each
    // question of a topic under its title, and one empty line between two topics.
    const std::vector<std::string> lines = split_lines(all.substr(head.size()));
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> questions;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("🔹 ", 0) == 0) {
            titles.push_back(lines[i].substr(std::string("🔹 ").size()));
            // Opens a new list with each title, so questions.back() below is the list of the title
            // seen last.
            questions.emplace_back();
            // The two fatal checks keep the reads at i - 1 and i + 2 inside the vector.
            ASSERT_GT(i, 0u);
            ASSERT_LT(i + 2, lines.size());
            EXPECT_EQ(lines[i - 1], r67) << lines[i];
            EXPECT_EQ(lines[i + 1], r67) << lines[i];
            EXPECT_EQ(lines[i + 2], "") << lines[i];
            // The first title is at index 1, right after its rule, and has no topic before it. For
            // later ones both lines above the rule must be empty: one closes the previous block,
            // the other separates the topics.
            if (i > 1) {
                EXPECT_EQ(lines[i - 2], "") << lines[i];
                EXPECT_EQ(lines[i - 3], "") << "one empty line between two topics: " << lines[i];
            }
        } else if (lines[i].rfind("❓ ", 0) == 0 && !questions.empty()) {
            questions.back().push_back(lines[i]);
        }
    }
    EXPECT_EQ(lines.front(), r67);
    EXPECT_EQ(titles, kTitles);
    EXPECT_EQ(questions, kQuestions);
    // Counts over the whole text, so a marker in the middle of a line, which the scan of line
    // starts passes over, would also make the number wrong.
    EXPECT_EQ(count_of(all, "🔹 "), 9u);
}

// Recovers the shown topics from the rendered text itself, not from the view's counter, so the
// tests can hold the two against each other. The "not found" notice gives an empty list.
std::vector<std::string> shown_titles(const FaqView& v) {
    std::vector<std::string> out;
    for (const std::string& l : split_lines(v.content))
        if (l.rfind("🔹 ", 0) == 0) out.push_back(l.substr(std::string("🔹 ").size()));
    return out;
}

TEST(HelpTopics, NameTheWindowsButtonsAndTheTablesColourBands) {
    const std::string help = _get_faq_content();
    for (const char* real : {"«⟳ Обновить»", "«⤓ Excel»", "«⤓ PDF»"})
        EXPECT_NE(help.find(real), std::string::npos) << real;
    for (const char* ghost : {"Обновить матчи", "📥", "📄 Экспорт", "Выше 80%", "70–80%", "Ниже 70%"})
        EXPECT_EQ(help.find(ghost), std::string::npos) << ghost;
    // The bands the help names are the ones the rows are coloured by.
    const struct {
        const char* line;
        // The first value must get the tier and the second must not. For the two upper bands they
        // lie on either side of the lower limit, 0.75 against 0.7499. For the last band the second
        // is 0.0, so a probability of zero must not be tagged tier_low.
        double inside, below;
        const char* tier;
    } bands[] = {{"75% и выше — строка подсвечена зелёным", 0.75, 0.7499, "tier_high"},
                 {"60–75% — жёлтая зона", 0.60, 0.5999, "tier_mid"},
                 {"Ниже 60% — красная зона", 0.5999, 0.0, "tier_low"}};
    for (const auto& b : bands) {
        EXPECT_NE(help.find(b.line), std::string::npos) << b.line;
        // The tier is expected as the second tag; at() throws if the row has fewer tags, where
        // operator[] would read past the end.
        EXPECT_EQ(_row_tags(b.inside, 0, false).at(1), b.tier) << b.line;
        EXPECT_NE(_row_tags(b.below, 0, false).at(1), b.tier) << b.line;
    }
}

// The answer about the basketball total says what the window shows: a total pick whenever
// there are data, at the probability the engine gives it, never a floor of 55 %.
TEST(HelpTopics, TheTotalAnswerNamesTheProbabilitiesTheEngineGives) {
    const std::string help = _get_faq_content();
    const std::string q = "❓ Почему нет рекомендации по тоталу?";
    const auto at = help.find(q);
    ASSERT_NE(at, std::string::npos);
    // The search for the next question starts behind this one, or it would find this question's
    // own mark. If no question followed, find would return npos and substr would simply run to the
    // end of the text.
    const std::string answer = help.substr(at, help.find("❓", at + q.size()) - at);
    EXPECT_EQ(answer.find("ниже 55%"), std::string::npos) << answer;
    EXPECT_NE(answer.find("50–53%"), std::string::npos) << answer;
    // Started at the opposite ends of the range, so the first probability replaces both.
    double lo = 1.0;
    double hi = 0.0;
    // Counts in whole tenths so that no rounding error builds up over the loop: 1000 to 2500 gives
    // totals from 100.0 to 250.0, each tried with three spreads.
    for (int tenth = 1000; tenth <= 2500; ++tenth) {
        for (double sd : {6.0, 12.0, 22.0}) {
            const double p = bb_total_pick(tenth / 10.0, sd).prob;
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
    }
    // These limits back the "50–53%" quoted in the answer: a pick of 0.534 still reads as 53 %,
    // while 0.54 would make the help text wrong.
    EXPECT_GE(lo, 0.50);
    EXPECT_LE(hi, 0.535);
}

TEST(HelpSearch, EmptyOrBlankQueryShowsEverythingWithoutHighlight) {
    const FaqView whole = render_faq(FAQ_BLOCKS(), "");
    EXPECT_EQ(whole.shown, 9);
    EXPECT_EQ(whole.status, "Тем: 9");
    EXPECT_FALSE(whole.highlight);
    EXPECT_EQ(shown_titles(whole), kTitles);
    // The last query holds a no-break space and an ideographic space, so trimming has to know
    // Unicode blanks and not only the ASCII ones.
    for (const char* blank : {"   ", "\t \n", "\u00a0 \u3000"}) {
        const FaqView v = render_faq(FAQ_BLOCKS(), blank);
        EXPECT_EQ(v.content, whole.content) << "[" << blank << "]";
        EXPECT_EQ(v.status, "Тем: 9");
        EXPECT_FALSE(v.highlight);
    }
    // The header belongs to the whole-help text only.
    EXPECT_EQ(whole.content.find("СПРАВОЧНЫЙ ЦЕНТР"), std::string::npos);
}

TEST(HelpSearch, CaseAndSurroundingBlanksAreIgnored) {
    const FaqView ref = render_faq(FAQ_BLOCKS(), "экспорт");
    for (const char* q : {"ЭКСПОРТ", "Экспорт", "  экспорт  ", "\tЭкСпОрТ\n"}) {
        const FaqView v = render_faq(FAQ_BLOCKS(), q);
        EXPECT_EQ(v.content, ref.content) << q;
        EXPECT_EQ(v.status, ref.status) << q;
    }
    const auto titles = shown_titles(ref);
    // The export topic and every other one that names the word, in list order.
    EXPECT_EQ(titles, (std::vector<std::string>{kTitles[0], kTitles[4], kTitles[5]}));
    EXPECT_EQ(ref.shown, 3);
    // A search has its own wording; "Тем: 9" is kept for the unfiltered list.
    EXPECT_EQ(ref.status, "Найдено тем: 3");
    EXPECT_TRUE(ref.highlight);
}

// One query and the topics it must show. The indices refer to kTitles and must ascend, because the
// results come in list order and are compared in order.
struct SearchCase {
    const char* query;
    std::vector<std::size_t> topics;  // indices of the topics shown
};

TEST(HelpSearch, WhatAQueryFinds) {
    const std::vector<SearchCase> cases = {
        {"❓", {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // the raw text, emoji included
        {"f5", {0}},                            // the hot-key list
        {"GDPR", {8}},                          // Latin capitals fold too
        {"точность", {0, 3, 5, 7}},
        {"ТОЧНОСТЬ", {0, 3, 5, 7}},
        {"калибровка", {0, 3}},
        {"--reset-data", {8}},
        {"«=== футбол ===»", {4}},
        {"ctrl+e — экспорт", {0}},  // inner spaces stay as typed
        {"ctrl+e  — экспорт", {}},
    };
    for (const SearchCase& c : cases) {
        const FaqView v = render_faq(FAQ_BLOCKS(), c.query);
        std::vector<std::string> want;
        for (std::size_t i : c.topics) want.push_back(kTitles[i]);
        EXPECT_EQ(shown_titles(v), want) << c.query;
        // Checks the counter apart from the titles. The case with an empty list expects no titles
        // and a count of 0.
        EXPECT_EQ(v.shown, static_cast<int>(c.topics.size())) << c.query;
    }
}

TEST(HelpSearch, NotFoundNoticeQuotesTheQueryAndPatternsAreText) {
    const FaqView v = render_faq(FAQ_BLOCKS(), "  Марсоход  ");
    // The notice quotes the query as it was searched for, trimmed and lower-cased, not as it was
    // typed.
    EXPECT_EQ(v.content,
              "\n ❓ Ничего не найдено по запросу «марсоход».\n\n"
              " Попробуйте: экспорт, баскетбол, точность.\n");
    EXPECT_EQ(v.shown, 0);
    EXPECT_EQ(v.status, "Совпадений нет");
    EXPECT_FALSE(v.highlight);
    // Pattern syntax is plain text: found nowhere, and shown back literally.
    for (const char* q : {".*", "[а-я]+", "^", "(?i)экспорт", "%s{0}", "\\"}) {
        // "(?i)экспорт" is the telling case: the plain word is found in three topics, so a query
        // read as a pattern would not give 0.
        const FaqView p = render_faq(FAQ_BLOCKS(), q);
        EXPECT_EQ(p.shown, 0) << q;
        // Comparing with q unchanged works only because these queries have no capitals and no
        // outer blanks; a new one with either would come back altered.
        EXPECT_NE(p.content.find(std::string("«") + q + "»."), std::string::npos) << q;
    }
    // Tcl-looking text is data as well.
    const FaqView t = render_faq(FAQ_BLOCKS(), "[exit] $x {y}");
    EXPECT_NE(t.content.find("«[exit] $x {y}»."), std::string::npos);
}

TEST(HelpSearch, ATopicListOfOurOwnIsSearchedAsGiven) {
    const std::vector<FaqTopic> topics = {{"Альфа", "\n❓ Один\n   Ёжик\n"},
                                          {"Beta", "\n❓ Два\n   ёлка\n"}};
    // The count comes from the list passed in, here 2, not from the built-in topics.
    EXPECT_EQ(render_faq(topics, "").status, "Тем: 2");
    const FaqView v = render_faq(topics, "ЁЖ");
    // Folding serves the comparison only: the block is shown with its own capitals. "ЁЖ" matches
    // "Ёжик" but not "ёлка", so the second topic drops out.
    EXPECT_EQ(v.content, _faq_block_text("Альфа", "\n❓ Один\n   Ёжик\n"));
    // The title is joined to the body by one newline and the body starts with another, hence the
    // two in the query. It also shows that newlines inside a query survive the trimming.
    EXPECT_EQ(render_faq(topics, "альфа\n\n❓ один").shown, 1);  // title and body are one text
    // The title is in Latin letters and the query in Cyrillic; letters that look alike are not
    // treated as equal.
    EXPECT_EQ(render_faq(topics, "БЕТА").shown, 0);
}

TEST(AboutText, SectionsGroupsAndFooterInOrder) {
    const std::string text = _get_about_content();
    const std::string rule = header_rule();
    EXPECT_EQ(text.rfind(rule + "\n", 0), 0u);
    const std::string footer = rule +
                               "\nTablora Predictor — интеллектуальный анализ футбольных и "
                               "баскетбольных матчей.\n" + rule;
    // Fatal, because the subtraction in the next line is unsigned and would wrap for a text
    // shorter than the footer.
    ASSERT_GE(text.size(), footer.size());
    EXPECT_EQ(text.substr(text.size() - footer.size()), footer);
    // A second call must give the same text, so nothing may pile up between calls.
    EXPECT_EQ(_get_about_content(), text);

    // Every line: a rule, a heading, a point or an empty line; headings in this order.
    const std::vector<std::string> headings = {
        "✨ ВОЗМОЖНОСТИ ПРОГРАММЫ", "📊 Прогнозирование", "🏀 Баскетбольные прогнозы",
        "🎯 Анализ исхода", "💰 Управление ставками", "⏱️ Детализация по таймам",
        "🔍 Удобная работа с данными", "📥 Экспорт и отчётность", "🔄 Автообновление",
        "🛡️ ТЕХНИЧЕСКИЕ ДЕТАЛИ", "Системные требования:", "Данные:", "📞 ПОДДЕРЖКА И СВЯЗЬ",
        "Техническая поддержка:", "Обновления:", "Документация:", "Ответственность:",
        "🔒 ПРИВАТНОСТЬ (GDPR / 152-ФЗ)", "Какие данные хранятся:", "Как удалить данные:",
        "Tablora Predictor — интеллектуальный анализ футбольных и баскетбольных матчей."};
    std::vector<std::string> seen;
    int rules = 0;
    const auto lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l == rule) {
            ++rules;
            continue;
        }
        if (l.empty() || l.rfind("   • ", 0) == 0) continue;
        // Whatever is not a rule, a point or an empty line lands here, so a stray line of text
        // breaks the comparison with the headings.
        seen.push_back(l);
        // A group heading carries its points right below it, and a group ends with an
        // empty line.
        const bool section = lines[i - 1] == rule;
        // A line right under a rule is exempt from the group layout. That covers the section
        // headings, but also "Ответственность:" and the footer sentence, which are checked by
        // their full text instead.
        if (!section) {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("   • ", 0), 0u) << l;
            std::size_t k = i + 1;
            while (k < lines.size() && lines[k].rfind("   • ", 0) == 0) ++k;
            // k has stopped at the first line that is not a point. Fatal, because that line is
            // read next and the points might have run to the end of the text.
            ASSERT_LT(k, lines.size());
            EXPECT_EQ(lines[k], "") << l;
        }
    }
    EXPECT_EQ(seen, headings);
    EXPECT_EQ(rules, 7);  // five sections, the footer's two
    // The notice has no heading of its own: its rule is followed by its group.
    EXPECT_NE(text.find(rule + "\nОтветственность:\n   • "), std::string::npos);
    // Section headings are followed by an empty line.
    for (const char* h : {"✨ ВОЗМОЖНОСТИ ПРОГРАММЫ", "🛡️ ТЕХНИЧЕСКИЕ ДЕТАЛИ", "📞 ПОДДЕРЖКА И СВЯЗЬ",
                          "🔒 ПРИВАТНОСТЬ (GDPR / 152-ФЗ)"})
        EXPECT_NE(text.find(rule + "\n" + h + "\n\n"), std::string::npos) << h;
}

TEST(AboutText, CarriesTheNumbersButNoVersion) {
    const std::string text = _get_about_content();
    for (const char* term : {"95%", "25%", "Windows 10/11 (64-bit)", "2 ГБ", "500 МБ", "SQLite",
                             "12 часов", "--reset-data", "«❓ FAQ»", "П1/П2", "Kelly Criterion",
                             "Value Bet", "0.5, 1.0, 1.5"})
        EXPECT_NE(text.find(term), std::string::npos) << term;
    // The numbers are spelled out because a general ban on digits around a dot would also reject
    // "0.5, 1.0, 1.5", which the text must contain.
    for (const char* version : {"v1.", "1.2", "1.3", "версия 1"})
        EXPECT_EQ(text.find(version), std::string::npos) << version;
}

TEST(ProgramVersion, EveryTextThatNamesItNamesTheSameOne) {
    // Where the program names itself with a version, that version is the one the update
    // check, the crash log and the settings tab use, and "what's new" has notes for it.
    const std::string named = "Tablora Predictor v" + std::string(APP_VERSION);
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"--help", help_text("tablora_predictor")},
        {"help centre", _get_faq_content()},
        {"tour", std::string(ONBOARDING_STEPS().front().title)},
    };
    for (const auto& [where, text] : texts) {
        // Looks for the name without its number first, so an outdated version fails in the
        // comparison below and is printed, instead of just not being found. Only the first mention
        // in each text is checked.
        const std::size_t at = text.find("Tablora Predictor v");
        ASSERT_NE(at, std::string::npos) << where;
        EXPECT_EQ(text.compare(at, named.size(), named), 0) << where << ": " << text.substr(at, 24);
        // Not a longer version that starts the same.
        const char after = at + named.size() < text.size() ? text[at + named.size()] : ' ';
        // With version 1.3, both "v1.30" and "v1.3.1" are refused. The end of the text counts as a
        // blank, and a full stop right after the number would fail too.
        EXPECT_TRUE(after != '.' && (after < '0' || after > '9')) << where << ": " << text.substr(at, 24);
    }
    EXPECT_NE(changelog_text(APP_VERSION), "Нет данных о изменениях.");
}

// Lower-casing may change the length: "İ" takes two bytes and becomes "i" plus a combining dot,
// three bytes. Positions in the folded text therefore need not fit the original. The byte 0xff is
// not valid UTF-8; it must pass through unchanged, with the letters on both sides still folded.
TEST(Utf8Lower, FoldsEveryScriptAndKeepsBadBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ТОЧНОСТЬ Ёж", "точность ёж"},
        {"GDPR Ctrl+E", "gdpr ctrl+e"},
        {"ÀÉÎÕÜ", "àéîõü"},
        {"ΣΩ", "σω"},
        {"İ", "i\u0307"},
        {"⚽🏀 ❓ 95%", "⚽🏀 ❓ 95%"},
        {std::string("A\xff") + "Б", std::string("a\xff") + "б"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lower(in), want) << in;
}

}  // namespace
}  // namespace tp::test
