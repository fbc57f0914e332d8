// The PDF and spreadsheet writers' libraries, loaded on first use: a library that cannot be
// loaded fails the export the way an unwritable file does, and nothing is left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "services/export.h"
#include "services/pdf_library.h"
#include "services/pdf_report.h"
#include "services/xlsx_library.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMissing = "libtablora-missing.so.2";

MatchFull one_match() { return make_basketball_match("bb_1", "Зенит", "ЦСКА", "20:00", "upcoming", "ВТБ", "u", ""); }

TEST(WriterLibraries, PdfBindsAllOrNothing) {
    const PdfApi real = load_pdf_api();
    ASSERT_TRUE(real.ok) << real.error;
    EXPECT_TRUE(real.cairo_pdf_surface_create && real.g_object_unref && real.pango_layout_iter_free &&
                real.pango_cairo_show_layout_line);
    struct Case {
        const char* PdfLibraries::*slot;
        const char* soname;  // put in that slot
        const char* named;   // what the reason names
    };
    const Case cases[] = {
        {&PdfLibraries::cairo, kMissing, kMissing},
        {&PdfLibraries::gobject, kMissing, kMissing},
        {&PdfLibraries::pango, kMissing, kMissing},
        {&PdfLibraries::pangocairo, kMissing, kMissing},
        // A library that is there but is not the one: its first function is missing.
        {&PdfLibraries::pango, "libcairo.so.2", "pango_font_description_from_string"},
        {&PdfLibraries::pangocairo, "libpango-1.0.so.0", "pango_cairo_create_layout"},
    };
    for (const Case& c : cases) {
        PdfLibraries libs;
        libs.*c.slot = c.soname;
        const PdfApi a = load_pdf_api(libs);
        EXPECT_FALSE(a.ok) << c.named;
        EXPECT_NE(a.error.find(c.named), std::string::npos) << a.error;
        // Those bound before the failure are dropped too.
        EXPECT_EQ(a.cairo_pdf_surface_create, nullptr) << c.named;
        EXPECT_EQ(a.pango_font_description_from_string, nullptr) << c.named;
    }
}

TEST(WriterLibraries, XlsxBindsAllOrNothing) {
    const XlsxApi real = load_xlsx_api();
    ASSERT_TRUE(real.ok) << real.error;
    EXPECT_TRUE(real.workbook_new && real.lxw_strerror);
    for (const auto& [soname, named] : {std::pair{kMissing, kMissing}, std::pair{"libz.so.1", "workbook_new"}}) {
        const XlsxApi a = load_xlsx_api(soname);
        EXPECT_FALSE(a.ok) << soname;
        EXPECT_NE(a.error.find(named), std::string::npos) << a.error;
        EXPECT_EQ(a.workbook_new, nullptr) << soname;
    }
}

// What the window shows for an export that failed: the notice naming the file and the reason,
// logged; no file and no temporary left.
struct Failed {
    bool ok;
    std::string kind, message, error;
};

void expect_failed_like_an_unwritable_file(const Failed& out, const fs::path& path, const LogCapture& logs,
                                           const std::string& logged) {
    EXPECT_FALSE(out.ok) << path;
    EXPECT_EQ(out.kind, "error");
    EXPECT_EQ(out.message, file_notice("Не удалось сохранить", path.string(), out.error));
    EXPECT_NE(out.error.find(kMissing), std::string::npos) << out.error;
    EXPECT_EQ(logs.count(logged), 1) << logged;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

TEST(WriterLibraries, AMissingLibraryFailsItsExportLikeAnUnwritableFile) {
    TempDir dir;
    {
        PdfLibraries libs;
        libs.pangocairo = kMissing;
        const PdfApi missing = load_pdf_api(libs);
        platform::LazyApi<PdfApi>::Override use(pdf_library(), missing);
        const fs::path path = dir / "report.pdf";
        LogCapture logs;
        const PdfOutcome out = export_pdf_report(path.string(), {one_match()}, "1.2");
        EXPECT_EQ(out.title, "PDF");
        expect_failed_like_an_unwritable_file({out.ok, out.kind, out.message, out.error}, path, logs,
                                              "Ошибка PDF экспорта");
    }
    const XlsxApi missing = load_xlsx_api(kMissing);
    platform::LazyApi<XlsxApi>::Override use(xlsx_library(), missing);
    const fs::path path = dir / "day.xlsx";
    LogCapture logs;
    const ExportOutcome out = do_export(path.string(), {one_match()});
    EXPECT_EQ(out.title, "Экспорт");
    expect_failed_like_an_unwritable_file({out.ok, out.kind, out.message, out.error}, path, logs,
                                          "Ошибка экспорта");
    std::string error;
    EXPECT_FALSE(export_match_list(path, {one_match()}, &error));
    EXPECT_EQ(error, out.error);
    // The CSV writer needs no library.
    const ExportOutcome csv = do_export((dir / "day.csv").string(), {one_match()});
    EXPECT_TRUE(csv.ok) << csv.error;
}

}  // namespace
}  // namespace tp::test
