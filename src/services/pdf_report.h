#pragma once
// The short PDF report of the match list: a title, a football section and a basketball
// section (at most 25 matches each, one line per match) laid out on A4 pages with cairo and
// pango. Every text is set as plain text, never as markup, so names show literally.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tp {

/// The four paragraph looks of the report.
enum class PdfStyle { Title, Heading2, Heading3, Body };

/// One element of the report's flow: a paragraph, or a vertical space in points.
struct PdfElement {
    enum class Kind { Paragraph, Space };
    Kind kind = Kind::Paragraph;
    PdfStyle style = PdfStyle::Body;
    std::string text;
    double space_pt = 0.0;
    bool operator==(const PdfElement&) const = default;
};
using PdfFlow = std::vector<PdfElement>;

/// Matches listed per sport; the headings count them all.
inline constexpr std::size_t PDF_MATCHES_PER_SPORT = 25;

/// The most characters of one outside name (team, league) the report draws: the layout
/// grows with the square of a paragraph's length, so a hostile name must not cost more.
inline constexpr std::size_t MAX_PDF_NAME_CHARS = 120;
/// `name`, or its first MAX_PDF_NAME_CHARS - 1 characters and "…" when it is longer.
std::string pdf_drawn_name(std::string_view name);

/// "league · time · home score away — ТБ 1.5: p, Kelly П1: k" ("—" for an empty score). Each name is cut with pdf_drawn_name.
std::string pdf_football_line(const MatchFull& m);
/// "league · time · home — away — победитель: ... уверенность: ..." (missing values "—").
/// Each name and each stored value is cut with pdf_drawn_name. `first_day`: the first start
/// day of the report's basketball list (see bb_time_cell).
std::string pdf_basketball_line(const MatchFull& m,
                                std::optional<std::chrono::sys_days> first_day = std::nullopt);
/// The most characters of the basketball summary paragraph the report draws: the engine's
/// summary, with names of at most MAX_PDF_NAME_CHARS, stays far below it.
inline constexpr std::size_t MAX_PDF_SUMMARY_CHARS = 10000;
/// The basketball summary on one line (line feeds become blanks), each overlong team name in
/// it cut as pdf_drawn_name cuts it, the whole at most MAX_PDF_SUMMARY_CHARS; empty when
/// there is none.
std::string pdf_basketball_summary(const MatchFull& m);

struct PdfReport {
    PdfFlow flow;
    std::size_t football = 0;    ///< records whose sport is "football"
    std::size_t basketball = 0;  ///< records whose sport is "basketball"
};

/// The report's flow for `matches` in list order; a record of any other sport is left out
/// and counted nowhere.
PdfReport build_pdf_report(const std::vector<MatchFull>& matches, std::string_view version);

/// Lays the flow out on A4 pages and writes it through a synced temporary sibling that is
/// renamed onto `path` once complete. False with the reason in *error (then `path` is
/// unchanged and no temporary file is left).
bool write_pdf_flow(const std::filesystem::path& path, const PdfFlow& flow, std::string* error = nullptr);

/// The names the missing-component notice gives for the PDF writer and the charting part.
inline constexpr const char* PDF_WRITER_COMPONENT = "pango";
inline constexpr const char* CHARTING_COMPONENT = "cairo";
/// "Установите <writer> и <charting> для PDF экспорта".
std::string pdf_missing_component_text();

/// The outcome of one report, with the notice the window shows.
struct PdfOutcome {
    bool ok = false;
    std::string kind;     ///< "info" or "error"
    std::string title;    ///< "PDF" (or "Ошибка" for a missing component)
    std::string message;
    std::string error;    ///< the reason of a failure
    std::size_t football = 0;
    std::size_t basketball = 0;
};

/// Builds and writes the report of `matches` to `path` (the name as the dialog gave it);
/// success says "Сохранён <path> (⚽ n / 🏀 m)", a failure names the file and the reason.
PdfOutcome export_pdf_report(const std::string& path, const std::vector<MatchFull>& matches,
                             std::string_view version);

}  // namespace tp
