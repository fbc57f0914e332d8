// The window's exports: "⤓ Excel" and "⤓ PDF" pressed with real clicks, the save dialog
// answered by the test, the files read back and the notices compared word for word.

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/version.h"
#include "ui_support.h"
#include "records/json.h"
#include "services/export.h"
#include "services/pdf_report.h"

namespace tp {
// Readable failures for notices.
inline void PrintTo(const Notice& n, std::ostream* os) { *os << n.kind << " | " << n.title << " | " << n.message; }
}  // namespace tp

namespace tp::test {
namespace {

namespace fs = std::filesystem;

MatchFull football(std::string home, std::string away, std::string score) {
    MatchFull m;
    // The id is copied from `home` before the next line moves it away; swapped, the id could come
    // out empty. Records in one list get different ids as long as their home names differ.
    m.basic.id = home;
    m.basic.home = std::move(home);
    m.basic.away = std::move(away);
    m.basic.score = std::move(score);
    m.basic.league = "РПЛ";
    m.basic.time = "18:30";
    m.basic.status = "scheduled";
    // This and the kelly below come back in the PDF test as 83.4% and 1.25%, so changing them here
    // means changing the expected lines there.
    m.prob_tb15 = 0.834;
    m.predictions = {{"1x2", {"1", "текст", 0.55, 0.25, 0.2}}, {"lambda_total", 2.9}};
    m.value_1x2 = {{"kelly_home", 0.0125}};
    return m;
}

// The "bb_" prefix keeps the id apart from that of a football record with the same home name. The
// line break in the summary is there for the PDF test, which looks for both words in sequence.
MatchFull basketball(std::string home, std::string away) {
    MatchFull m = make_basketball_match("bb_" + home, home, away, "20:00", "upcoming", "ВТБ", "u", "");
    m.prob_bb_winner = 0.63;
    m.bb_predictions = {{"pick", "P1"}, {"confidence", "High"}, {"total_ci", {150, 170}},
                        {"margin_ci", {-5, 9}}, {"ai_summary", "первая\nвторая"}};
    return m;
}

// Outside text with markup and Tcl's special characters, and a score that is a formula.
std::vector<MatchFull> fixture() {
    // Two football records with a basketball one between them, so a split by sport has to pick
    // them out of a mixed list. The notices count them as 3 rows, or as 2 and 1. Each call builds
    // an equal new list, which lets tests compute the expected output apart from the window's
    // copy.
    return {football("Зенит <b>& [exec touch x] $y {z}", "Спартак \"q\"", "=HYPERLINK(\"http://x\")"),
            basketball("Альфа", "Бета"), football("Локо", "ЦСКА", "")};
}

// Drives the window from outside: `open` publishes a list and puts recorders in place of the
// notices and the save dialog, `click` presses a button through the X server, and `wait_notices`
// runs the event loop until the export has reported. A test sets `answer` before it clicks, then
// compares `requests`, `notices` and the file on disk.
class ExportWindowTest : public WindowTest {
protected:
    // Clicks go to screen positions: a server of our own, where no other test's window lies
    // over ours.
    void SetUp() override {
        // Comes before the base set-up, so that the window opened afterwards lands on the private
        // server.
        shared_private_xvfb();
        WindowTest::SetUp();
    }

    ZaroduzodAro& open(std::vector<MatchFull> list) {
        ZaroduzodAro& w = make_window();
        // Flushed before the recorder is installed, so that notices queued while the window was
        // made do not count as the export's.
        w._flush_notifies();
        w.set_notice_presenter([this](const Notice& n) { notices.push_back(n); });
        w.matches = std::make_shared<const std::vector<MatchFull>>(std::move(list));
        // Reads `answer` when the dialog is asked for, not now, so a test may set or change it
        // after `open`. An empty answer stands for a cancelled dialog.
        w.export_view().set_save_dialog([this](const SaveDialogRequest& r) {
            requests.push_back(r);
            return answer;
        });
        return w;
    }

    // A real pointer click in the middle of a widget.
    void click(const std::string& widget) {
        // Lets Tk finish the layout first; before that, winfo may report sizes and positions that
        // are not final.
        ip->update();
        // The left edge on the screen plus half the width: a button at 100 that is 80 wide is hit
        // at 140. The line below does the same for the height.
        const int x = std::stoi(call({"winfo", "rootx", widget})) + std::stoi(call({"winfo", "width", widget})) / 2;
        const int y = std::stoi(call({"winfo", "rooty", widget})) + std::stoi(call({"winfo", "height", widget})) / 2;
        // This only hands the event to the X server. The button's handler runs when the event loop
        // is next pumped, so a test has to follow the click with a wait.
        const auto r = run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 2>&1");
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }

    // Pumps the window (its GUI queue runs every 50 ms) until `n` notices were shown.
    bool wait_notices(std::size_t n, int limit_ms = 10000) {
        // Stops as soon as `n` is reached and does not look for later ones, so tests that care
        // about extra notices compare the whole vector.
        return pump_until(*ip, [&] { return notices.size() >= n; }, limit_ms);
    }

    std::vector<Notice> notices;
    std::vector<SaveDialogRequest> requests;
    // The path the replaced dialog returns; empty means cancelled.
    std::string answer;
};

TEST_F(ExportWindowTest, ExcelButtonWritesTheWorkbookOfTheLandedWriter) {
    ZaroduzodAro& w = open(fixture());
    answer = (*dir / "day.xlsx").string();
    click(w.btn_export_excel);
    ASSERT_TRUE(wait_notices(1));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], EXPORT_SAVE_DIALOG);
    EXPECT_EQ(requests[0].title, "Сохранить экспорт как...");
    EXPECT_EQ(notices, (std::vector<Notice>{{"info", "Экспорт", "Сохранено в\n" + answer + "\n(3 строк)"}}));

    // The reference is written straight through the export service, without the window, and the
    // two workbooks are compared by content, not byte by byte.
    const auto ref = *dir / "reference.xlsx";
    ASSERT_TRUE(write_export_workbook(ref, build_export_rows(fixture())));
    const std::string got = workbook_json(answer);
    // Two empty readings would compare equal, so the match below needs this check to mean
    // something.
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got, workbook_json(ref));
    // The formula-like score reached the sheet as text with its guard.
    EXPECT_NE(got.find("'=HYPERLINK"), std::string::npos);
    // The writer's temporary file must be gone once success is reported.
    EXPECT_FALSE(fs::exists(answer + ".tmp"));
}

TEST_F(ExportWindowTest, ACsvNameGivesTheSplitCsvBytesAndBothCounts) {
    ZaroduzodAro& w = open(fixture());
    // The name's extension picks the format: .csv gives the split CSV and a notice with a count
    // for each sport, while .xlsx gives one total.
    answer = (*dir / "day.csv").string();
    // Ctrl+E's operation, as the keyboard binds it.
    EXPECT_TRUE(w.export_matches());
    ASSERT_TRUE(wait_notices(1));
    EXPECT_EQ(notices, (std::vector<Notice>{{"info", "Экспорт", "Раздельный CSV сохранён:\n" + answer + "\n(⚽ 2 / 🏀 1)"}}));
    const ExportRows rows = build_export_rows(fixture());
    EXPECT_EQ(read_file(answer), split_csv_text(rows.football, rows.basketball));
    // Shows both layers of protection on the score that starts with "=": an apostrophe in front
    // keeps it text in a spreadsheet, and since it contains quotes the field is quoted and the
    // inner quotes are doubled.
    EXPECT_NE(read_file(answer).find(";\"'=HYPERLINK(\"\"http://x\"\")\";"), std::string::npos);
}

TEST_F(ExportWindowTest, CtrlEExportsLikeTheButton) {
    ZaroduzodAro& w = open(fixture());
    answer = (*dir / "keys.csv").string();
    // Takes the keyboard focus by force, as there may be no window manager to give it. An entry is
    // the hard case, since Tk's entries have a Ctrl+E binding of their own.
    call({"focus", "-force", w.search_entry});
    // The focus change has to be processed before the keys are sent.
    ip->update();
    const auto r = run_command("xdotool key --delay 10 ctrl+e 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(wait_notices(1));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], EXPORT_SAVE_DIALOG);
    EXPECT_EQ(notices, (std::vector<Notice>{{"info", "Экспорт", "Раздельный CSV сохранён:\n" + answer + "\n(⚽ 2 / 🏀 1)"}}));
    const ExportRows rows = build_export_rows(fixture());
    EXPECT_EQ(read_file(answer), split_csv_text(rows.football, rows.basketball));
    // The key did not reach the search field as text.
    EXPECT_EQ(call({w.search_entry, "get"}), "");
}

TEST_F(ExportWindowTest, TheListAsPublishedWhenTheExportStartsIsWritten) {
    ZaroduzodAro& w = open(fixture());
    answer = (*dir / "day.csv").string();
    // A collection run publishes a new list while the dialog is open.
    w.export_view().set_save_dialog([&](const SaveDialogRequest&) {
        // Replacing the pointer leaves the old list intact for whoever still holds it. The export
        // must have taken its pointer before it asked for a file name: the result is compared with
        // the three fixture records, not with this single one.
        w.matches = std::make_shared<const std::vector<MatchFull>>(std::vector<MatchFull>{football("Новый", "X", "")});
        return answer;
    });
    click(w.btn_export_excel);
    ASSERT_TRUE(wait_notices(1));
    const ExportRows rows = build_export_rows(fixture());
    EXPECT_EQ(read_file(answer), split_csv_text(rows.football, rows.basketball));
}

TEST_F(ExportWindowTest, TwoExportsToOneFileBothWriteAWholeFile) {
    std::vector<MatchFull> big;
    // Multiples of 3 become basketball, the rest football: 334 and 666 of the 1000.
    for (int i = 0; i < 1000; ++i) big.push_back(i % 3 ? football("Дом" + std::to_string(i), "Гость", "1:0")
                                                       : basketball("Клуб" + std::to_string(i), "Соперник"));
    // `open` gets a copy, so `big` is still there to compute the expected files from.
    ZaroduzodAro& w = open(big);
    for (const char* name : {"same.xlsx", "same.csv"}) {
        notices.clear();
        answer = (*dir / name).string();
        // Started together, as two quick presses of the button and Ctrl+E can.
        EXPECT_TRUE(w._export_to_excel(answer));
        // With a path given no dialog is asked for, and true means started, not finished. Both
        // exports can therefore be under way at once, aiming at the same file and the same
        // temporary name pattern.
        EXPECT_TRUE(w._export_to_excel(answer));
        // Two notices, one for each export, with a longer limit for the large list.
        ASSERT_TRUE(wait_notices(2, 30000)) << name;
        for (const Notice& n : notices) EXPECT_EQ(n.kind, "info") << name << ": " << n.message;
        EXPECT_FALSE(fs::exists(answer + ".tmp")) << name;
    }
    const ExportRows rows = build_export_rows(big);
    // A file cut short or mixed from both writers would differ from the text computed in one go.
    // The workbook gets the same check below.
    EXPECT_EQ(read_file(*dir / "same.csv"), split_csv_text(rows.football, rows.basketball));
    const auto ref = *dir / "reference.xlsx";
    ASSERT_TRUE(write_export_workbook(ref, rows));
    EXPECT_EQ(workbook_json(*dir / "same.xlsx"), workbook_json(ref));
}

TEST_F(ExportWindowTest, FailuresEmptyListsAndCancelShowTheRightNoticeOrNone) {
    ZaroduzodAro& w = open(fixture());
    // A plain file whose name is used as a folder below, so that creating anything under it has to
    // fail.
    write_file(*dir / "plain.txt", "x");
    struct Case {
        const char* name;
        std::string target;  // the dialog's answer
    };
    const Case failing[] = {{"missing folder", (*dir / "missing" / "day.xlsx").string()},
                            {"folder is a file", (*dir / "plain.txt" / "day.xlsx").string()},
                            {"csv in a missing folder", (*dir / "missing" / "day.csv").string()}};
    for (const auto& c : failing) {
        notices.clear();
        answer = c.target;
        click(w.btn_export_excel);
        ASSERT_TRUE(wait_notices(1)) << c.name;
        // Guards the indexing below and makes sure that one failure is reported once.
        ASSERT_EQ(notices.size(), 1u) << c.name;
        EXPECT_EQ(notices[0].kind, "error") << c.name;
        EXPECT_EQ(notices[0].title, "Экспорт") << c.name;
        // Compares the beginning only: what follows the path is the reason for the failure, which
        // differs from case to case.
        EXPECT_EQ(notices[0].message.rfind("Не удалось сохранить\n" + c.target + "\n", 0), 0u) << notices[0].message;
        EXPECT_FALSE(fs::exists(c.target)) << c.name;
        EXPECT_FALSE(fs::exists(c.target + ".tmp")) << c.name;
    }

    // Cancelled dialogs: nothing is started, written or shown.
    notices.clear();
    requests.clear();
    answer = "";
    click(w.btn_export_excel);
    click(w.btn_export_pdf);
    // Nothing signals that no notice is coming, so the test waits a fixed time: 300 ms is about
    // six turns of the 50 ms queue.
    ASSERT_TRUE(pass_delay(*ip, 300));
    // Two requests prove that both clicks arrived. Without this, a missed button would pass for a
    // cancelled dialog.
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(w.export_view().running(), 0u);

    // An empty list: "Нет данных" at once for both, and no dialog.
    w.matches = std::make_shared<const std::vector<MatchFull>>();
    requests.clear();
    click(w.btn_export_excel);
    click(w.btn_export_pdf);
    ASSERT_TRUE(wait_notices(2));
    EXPECT_EQ(notices, (std::vector<Notice>{{"info", "Экспорт", "Нет данных"}, {"info", "Экспорт", "Нет данных"}}));
    EXPECT_TRUE(requests.empty());
    // A caller's own empty list does not fall back to the window's.
    w.matches = std::make_shared<const std::vector<MatchFull>>(fixture());
    // The window's list has been filled again just above, so falling back to it would start an
    // export and return true.
    EXPECT_FALSE(w._export_to_excel((*dir / "x.xlsx").string(), std::make_shared<const std::vector<MatchFull>>()));
    EXPECT_EQ(notices.back(), (Notice{"info", "Экспорт", "Нет данных"}));
    EXPECT_FALSE(fs::exists(*dir / "x.xlsx"));
}

TEST(SaveDialogs, TheFirstTypeCarriesTheDefaultExtension) {
    for (const SaveDialogRequest* r : {&EXPORT_SAVE_DIALOG, &PDF_SAVE_DIALOG}) {
        ASSERT_FALSE(r->filetypes.empty());
        // For example ".xlsx" must come with "*.xlsx" as the first type. The dialog opens on the
        // first type, so a mismatch would complete a typed name with an extension other than the
        // one shown.
        EXPECT_EQ(r->filetypes[0].second, "*" + r->default_extension);
    }
}

TEST_F(ExportWindowTest, TheToolkitDialogAsksWithItsTitleAndTypesAndTakesATypedName) {
    // Does not use `open`, because that would replace the save dialog, and here the toolkit's own
    // one is under test. Just the notices are recorded.
    ZaroduzodAro& w = make_window();
    w._flush_notifies();
    w.set_notice_presenter([this](const Notice& n) { notices.push_back(n); });
    w.matches = std::make_shared<const std::vector<MatchFull>>(fixture());
    // These are the widget paths inside Tk's own scripted file dialog. They belong to Tk, so a Tk
    // that names its parts differently would break this test without a change in the window.
    const std::string dlg = ".__tk_filedialog";
    const std::string entry = dlg + ".contents.f2.ent";
    const std::string menu = dlg + ".contents.f2.menu";
    struct Case {
        int type;           // the menu entry chosen, -1 for none
        const char* typed;  // no extension: the dialog completes it
        std::string notice;
    };
    const std::string base = dir->path().string() + "/";
    // With no type chosen, a bare name gets .xlsx; choosing entry 1 makes it .csv, entry 0 leaves
    // .xlsx. In the last case CSV is chosen but the name brings its own .xlsx, and the typed
    // extension wins.
    const Case cases[] = {
        {-1, "typed", "Сохранено в\n" + base + "typed.xlsx\n(3 строк)"},
        {1, "as_csv", "Раздельный CSV сохранён:\n" + base + "as_csv.csv\n(⚽ 2 / 🏀 1)"},
        {0, "back", "Сохранено в\n" + base + "back.xlsx\n(3 строк)"},
        {1, "own.xlsx", "Сохранено в\n" + base + "own.xlsx\n(3 строк)"},
    };
    for (const auto& c : cases) {
        notices.clear();
        std::string title, type_shown;
        std::vector<std::string> types;
        std::thread typist;
        // The dialog runs its own event loop inside the click; read it and type into it there.
        std::function<void()> watch = [&] {
            // Polls every 20 ms until the entry is on the screen, by scheduling itself again. Its
            // coordinates would be of no use before that.
            if (call({"winfo", "exists", entry}) != "1" || call({"winfo", "viewable", entry}) != "1") {
                ip->after(20, watch);
                return;
            }
            title = call({"wm", "title", dlg});
            type_shown = call({menu, "cget", "-text"});
            types.clear();
            // The index of "end" is that of the last entry, hence the <=.
            for (int i = 0; i <= std::stoi(call({menu + ".m", "index", "end"})); ++i)
                types.push_back(call({menu + ".m", "entrycget", i, "-label"}));
            if (c.type >= 0) call({menu + ".m", "invoke", c.type});
            // Lets the dialog take in the chosen type before the name is typed.
            ip->update();
            const int x = std::stoi(call({"winfo", "rootx", entry})) + 20;
            const int y = std::stoi(call({"winfo", "rooty", entry})) + 5;
            const std::string text = base + c.typed;
            // Keys go where the pointer is on a server without a window manager.
            typist = std::thread([x, y, text] {
                // xdotool runs in a thread of its own because the command blocks, while this one
                // must return to the dialog's event loop to receive the keys. The thread gets
                // copies and stays away from the interpreter, which may be used only from the
                // thread that made it.
                run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                            " click 1 sleep 0.1 type --delay 5 '" + text + "'; xdotool key Return");
            });
        };
        // Scheduled before the click: once the dialog is open, its loop holds the call and nothing
        // after `click` could start the typing.
        ip->after(20, watch);
        click(w.btn_export_excel);
        const bool shown = wait_notices(1, 20000);
        // Joined before the ASSERT, which may leave the function: destroying a thread that is
        // still joinable ends the whole program.
        if (typist.joinable()) typist.join();
        ASSERT_TRUE(shown) << c.typed;
        EXPECT_EQ(title, "Сохранить экспорт как...");
        // Holds for each round, so a CSV choice in one dialog does not carry over to the next.
        EXPECT_EQ(type_shown, "Excel files (*.xlsx)") << c.typed;
        EXPECT_EQ(types, (std::vector<std::string>{"Excel files (*.xlsx)", "CSV files (*.csv)"}));
        EXPECT_EQ(notices, (std::vector<Notice>{{"info", "Экспорт", c.notice}})) << c.typed;
    }
}

TEST_F(ExportWindowTest, TheNoticeOpensAsAMessageBoxOverTheWindow) {
    ZaroduzodAro& w = make_window();
    w._flush_notifies();
    w.matches = std::make_shared<const std::vector<MatchFull>>(fixture());
    answer = (*dir / "day.csv").string();
    // The presenter is left alone here, so the notice takes its normal way and opens as a real
    // message box.
    w.export_view().set_save_dialog([this](const SaveDialogRequest&) { return answer; });
    const char* keep = std::getenv("TP_KEEP_SCREENSHOTS");
    // Set up before the click, since the box waits for an answer and something must be ready to
    // press "ok". A screenshot path is passed on only if the environment variable is set and not
    // empty.
    const std::shared_ptr<MessageBoxSeen> box =
        answer_message_box(*ip, "ok", false, keep && *keep ? fs::path(keep) / "export_notice.png" : fs::path());
    click(w.btn_export_excel);
    ASSERT_TRUE(wait_for(*ip, [&] { return box->seen; }, "the export's message box"));
    EXPECT_EQ(box->text, "Раздельный CSV сохранён:\n" + answer + "\n(⚽ 2 / 🏀 1)");
    EXPECT_EQ(box->icon, "::tk::icons::information");
}

// Runs of white space become one space, so expected texts do not depend on where the page wraps a
// line. The path goes into single quotes for the shell and must not contain one itself. EXPECT is
// used because ASSERT cannot return from a function with a result.
std::string pdf_text(const std::string& path) {
    const auto r = run_command("pdftotext -enc UTF-8 '" + path + "' - 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return std::regex_replace(r.out, std::regex("\\s+"), " ");
}

TEST_F(ExportWindowTest, PdfButtonWritesTheA4ReportWithNamesLiterally) {
    ZaroduzodAro& w = open(fixture());
    answer = (*dir / "report.pdf").string();
    click(w.btn_export_pdf);
    ASSERT_TRUE(wait_notices(1));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], PDF_SAVE_DIALOG);
    EXPECT_EQ(notices, (std::vector<Notice>{{"info", "PDF", "Сохранён\n" + answer + "\n(⚽ 2 / 🏀 1)"}}));
    const auto info = run_command("pdfinfo '" + answer + "'");
    EXPECT_NE(info.out.find("(A4)"), std::string::npos) << info.out;
    const std::string text = pdf_text(answer);
    // The first match line must show the markup and brackets of the names as typed. Its score
    // stands between the teams, while the match without one has a dash there. The std::string
    // wrappers give the list a single element type, which the loop needs.
    for (const std::string& want :
         {"Tablora Predictor Report v" + std::string(APP_VERSION), std::string("Футбол — 2 матчей"),
          std::string("Баскетбол — 1 матчей"),
          std::string("РПЛ · 18:30 · Зенит <b>& [exec touch x] $y {z} =HYPERLINK(\"http://x\") Спартак \"q\" — "
                      "ТБ 1.5: 83.4%, Kelly П1: 1.25%"),
          std::string("РПЛ · 18:30 · Локо — ЦСКА — ТБ 1.5: 83.4%, Kelly П1: 1.25%"),
          std::string("ВТБ · 20:00 · Альфа — Бета — победитель: P1 (63%), тотал: —, фора: —, уверенность: High"),
          std::string("первая вторая")})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST_F(ExportWindowTest, PdfOfBasketballOnlyAndWithoutItsComponents) {
    ZaroduzodAro& w = open({basketball("Альфа", "Бета"), basketball("Гамма", "Дельта"), basketball("Е", "Ж")});
    answer = (*dir / "bb.pdf").string();
    click(w.btn_export_pdf);
    ASSERT_TRUE(wait_notices(1));
    EXPECT_EQ(notices[0], (Notice{"info", "PDF", "Сохранён\n" + answer + "\n(⚽ 0 / 🏀 3)"}));
    const std::string text = pdf_text(answer);
    // The heading and the sentence for an empty section are found as one text because `pdf_text`
    // joins the lines.
    EXPECT_NE(text.find("Футбол — 0 матчей Нет футбольных матчей."), std::string::npos) << text;
    EXPECT_NE(text.find("Баскетбол — 3 матчей"), std::string::npos) << text;

    // Either component missing: the one error notice, no dialog, no file.
    for (int missing = 0; missing < 2; ++missing) {
        // One round for each flag: the conditional below selects the member itself and clears it.
        // The window stays the same, so the new facilities must take effect at the next press.
        Facilities f;
        (missing == 0 ? f.REPORTLAB_AVAILABLE : f.MATPLOTLIB_AVAILABLE) = false;
        w.export_view().set_facilities(f);
        notices.clear();
        requests.clear();
        answer = (*dir / "none.pdf").string();
        click(w.btn_export_pdf);
        ASSERT_TRUE(wait_notices(1));
        EXPECT_EQ(notices, (std::vector<Notice>{{"error", "Ошибка", "Установите pango и cairo для PDF экспорта"}}));
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(fs::exists(answer));
    }
}

}  // namespace
}  // namespace tp::test
