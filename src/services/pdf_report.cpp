/*
 * Turns a match list into a PDF in two stages. The first builds a flat list of paragraphs and
 * spaces without drawing, cutting outside names to a bounded length on the way; the second lays
 * that list out on pages and draws it into a temporary file beside the target. During layout a
 * vertical position and a flag for text on the current page decide the page breaks. The export
 * function runs both stages and turns the result, or an exception, into a notice and a log line.
 */
#include "services/pdf_report.h"

#include <cstring>
#include <memory>
#include <system_error>

#include "app/logging.h"
#include "basketball/bb_model.h"
#include "history/file_output.h"
#include "records/json.h"
#include "records/safe.h"
#include "records/utf8.h"
#include "services/export.h"
#include "services/pdf_library.h"

namespace tp {
namespace {

// A4 in points, and the writer's usual one-inch margins.
constexpr double kPageWidth = 595.2756;
constexpr double kPageHeight = 841.8898;
constexpr double kMargin = 72.0;

// A stored value as shown in a line; a missing one is "—".
std::string shown(const Json& map, std::string_view key) {
    // The map is const, so the lookup below cannot add a missing key; presence has to be checked
    // first.
    if (!map.is_object() || !map.contains(key)) return std::string(kDash);
    return pdf_drawn_name(json_text(map[std::string(key)]));
}

// Returns a reference in both cases: into `m`, which must outlive it, or to a shared empty object
// in which every lookup misses.
const Json& bb_map(const MatchFull& m) {
    static const Json empty = Json::object();
    return m.bb_predictions.is_object() ? m.bb_predictions : empty;
}

PdfElement paragraph(PdfStyle style, std::string text) {
    return {PdfElement::Kind::Paragraph, style, std::move(text), 0.0};
}
PdfElement space(double pt) { return {PdfElement::Kind::Space, PdfStyle::Body, "", pt}; }

// The font is a Pango description string and the spacing is in points; space_before counts only
// when the page already holds text.
struct StyleLook {
    const char* font;
    double space_before;
    double space_after;
    bool centred;
};

// Sizes and spacing after the classic document styles: a centred bold title, bold
// headings, plain 10 pt body text. DejaVu carries the Cyrillic; fontconfig falls back to
// the emoji font for the sport signs.
StyleLook look(PdfStyle s) {
    switch (s) {
    case PdfStyle::Title: return {"DejaVu Sans Bold 18", 0, 6, true};
    case PdfStyle::Heading2: return {"DejaVu Sans Bold 14", 12, 6, false};
    case PdfStyle::Heading3: return {"DejaVu Sans Bold 11", 6, 3, false};
    case PdfStyle::Body: break;
    }
    return {"DejaVu Sans 10", 0, 6, false};
}

}  // namespace

std::string pdf_drawn_name(std::string_view name) { return utf8_cut_marked(name, MAX_PDF_NAME_CHARS); }

// Works on a copy of the basic fields, so the record keeps its full names. Without a stored
// kelly_home the percentage is formatted from 0, not shown as a dash.
std::string pdf_football_line(const MatchFull& m) {
    MatchBasic b = m.basic;
    for (std::string* name : {&b.league, &b.home, &b.away, &b.score, &b.time}) *name = pdf_drawn_name(*name);
    const Json kelly = m.value_1x2.is_object() && m.value_1x2.contains("kelly_home") ? m.value_1x2["kelly_home"]
                                                                                      : Json(0);
    return b.league + " · " + b.time + " · " + b.home + " " + (b.score.empty() ? std::string(kDash) : b.score) +
           " " + b.away + " — ТБ 1.5: " + safe_format(m.prob_tb15, ".1%") +
           ", Kelly П1: " + safe_format(kelly, ".2%");
}

std::string pdf_basketball_line(const MatchFull& m, std::optional<std::chrono::sys_days> first_day) {
    MatchBasic b = m.basic;
    // The time cell is worked out from the uncut record and replaces the stored time before the
    // cut, so the cut applies to the text really drawn.
    b.time = bb_time_cell(m.basic, first_day);
    for (std::string* name : {&b.league, &b.home, &b.away, &b.time}) *name = pdf_drawn_name(*name);
    const Json& bb = bb_map(m);
    return b.league + " · " + b.time + " · " + b.home + " — " + b.away + " — победитель: " + shown(bb, "pick") +
           " (" + safe_format(m.prob_bb_winner, ".0%") + "), тотал: " + shown(bb, "total_pick") +
           ", фора: " + shown(bb, "handicap_pick") + ", уверенность: " + shown(bb, "confidence");
}

// Works in a fixed order: line feeds first, then the names, then the total length. Cutting the
// whole text earlier could split a long name so that it would no longer be found.
std::string pdf_basketball_summary(const MatchFull& m) {
    const Json& v = json_member(bb_map(m), "ai_summary");
    if (v.is_null()) return "";
    std::string s = json_text(v);
    // A byte loop is enough here: in UTF-8 the line feed byte does not occur inside a longer
    // character.
    for (char& c : s)
        if (c == '\n') c = ' ';
    // The summary names the teams as the engine labelled them (the name before any "("):
    // each long one is drawn cut, as in the line above it.
    for (const std::string* team : {&m.basic.home, &m.basic.away}) {
        // The full name goes before its label. If the label were cut first, a full name containing
        // it would no longer match.
        for (const std::string& name : {*team, bb_team_label(*team, "")}) {
            // Also keeps out an empty name, which memmem would find at once without `from` moving
            // on, so the loop below would not end.
            if (utf8_length(name) <= MAX_PDF_NAME_CHARS) continue;
            const std::string drawn = pdf_drawn_name(name);
            // Text between hits is copied once into `out`, so many hits do not shift the tail
            // again and again, and inserted short names are not searched a second time.
            std::string out;
            std::size_t from = 0;
            // glibc's memmem is linear in both lengths (the two-way search), whatever the text.
            while (const void* hit = ::memmem(s.data() + from, s.size() - from, name.data(), name.size())) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
                out.append(s, from, at - from);
                out += drawn;
                from = at + name.size();
            }
            out.append(s, from);
            s = std::move(out);
        }
    }
    return utf8_cut_marked(s, MAX_PDF_SUMMARY_CHARS);
}

// Splits the matches into two lists of pointers that keep the input order. The pointers are used
// only during this call; the flow owns its strings, so the report does not depend on `matches`
// afterwards.
PdfReport build_pdf_report(const std::vector<MatchFull>& matches, std::string_view version) {
    std::vector<const MatchFull*> football, basketball;
    for (const auto& m : matches) {
        if (m.sport == kSportFootball) football.push_back(&m);
        else if (m.sport == kSportBasketball) basketball.push_back(&m);
    }
    PdfReport r;
    // Counted before the limit applies: with 40 football matches the heading says 40 and 25 lines
    // follow.
    r.football = football.size();
    r.basketball = basketball.size();
    PdfFlow& f = r.flow;
    f.push_back(paragraph(PdfStyle::Title, "Tablora Predictor Report v" + std::string(version)));
    f.push_back(space(12));
    f.push_back(paragraph(PdfStyle::Heading2, "⚽ Футбол — " + std::to_string(football.size()) + " матчей"));
    f.push_back(space(6));
    if (football.empty()) f.push_back(paragraph(PdfStyle::Body, "Нет футбольных матчей."));
    for (std::size_t i = 0; i < football.size() && i < PDF_MATCHES_PER_SPORT; ++i) {
        f.push_back(paragraph(PdfStyle::Heading3, pdf_football_line(*football[i])));
        f.push_back(space(4));
    }
    // An empty basketball list drops the whole section, while an empty football list keeps its
    // heading and gets a line saying so.
    if (!basketball.empty()) {
        // Taken from the full match list, not from the 25 lines shown.
        const auto first_day = first_basketball_day(matches);
        f.push_back(space(14));
        f.push_back(paragraph(PdfStyle::Heading2, "🏀 Баскетбол — " + std::to_string(basketball.size()) + " матчей"));
        f.push_back(space(6));
        for (std::size_t i = 0; i < basketball.size() && i < PDF_MATCHES_PER_SPORT; ++i) {
            f.push_back(paragraph(PdfStyle::Heading3, pdf_basketball_line(*basketball[i], first_day)));
            const std::string summary = pdf_basketball_summary(*basketball[i]);
            // An empty paragraph would still take the height of one line, so none is added.
            if (!summary.empty()) f.push_back(paragraph(PdfStyle::Body, summary));
            f.push_back(space(4));
        }
    }
    return r;
}

// Draws the flow into a sibling file and hands it to commit_temp_file only after both drawing and
// writing have succeeded. Up to that point each failure goes through `fail`, which removes the
// sibling, fills *error if one was given and returns false.
bool write_pdf_flow(const std::filesystem::path& path, const PdfFlow& flow, std::string* error) {
    const auto tmp = sibling_path(path, ".tmp");
    auto fail = [&](const std::string& why) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        if (error) *error = why + ": '" + path.string() + "'";
        return false;
    };
    // The libraries load with the first report; one that cannot be loaded fails it like a
    // file that cannot be written.
    const PdfApi& a = pdf_api();
    if (!a.ok) return fail(a.error);
    // The deleters are the loaded functions themselves. Surface, context and layout are declared
    // in this order so that an early return destroys them in reverse, users before what they use.
    std::unique_ptr<cairo_surface_t, decltype(a.cairo_surface_destroy)> surface(
        a.cairo_pdf_surface_create(tmp.c_str(), kPageWidth, kPageHeight), a.cairo_surface_destroy);
    // Cairo reports a file it cannot create through the status of the surface, not through a null
    // pointer.
    if (a.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail(a.cairo_status_to_string(a.cairo_surface_status(surface.get())));
    a.cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, "Tablora Predictor Report");
    a.cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Tablora Predictor");
    std::unique_ptr<cairo_t, decltype(a.cairo_destroy)> cr(a.cairo_create(surface.get()), a.cairo_destroy);
    std::unique_ptr<PangoLayout, decltype(a.g_object_unref)> layout(a.pango_cairo_create_layout(cr.get()),
                                                                  a.g_object_unref);
    // The text area is 595.2756 - 144 = 451.2756 points wide, and lines must end above 841.8898 -
    // 72 = 769.8898, counted down from the top edge.
    const double width = kPageWidth - 2 * kMargin;
    const double bottom = kPageHeight - kMargin;
    // Pango counts in 1/1024 of a point, so 451.2756 points are passed as 462106.
    a.pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    // Breaks at words, and inside a word when it alone is wider than the line, so a long name
    // without blanks stays within the margins.
    a.pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);

    // The top of the next line, in points from the top of the page.
    double y = kMargin;
    bool page_has_content = false;
    for (const PdfElement& e : flow) {
        // A 14-point space at y = 760 would reach 774, past the bottom at 769.89, so the page ends
        // there and the next one starts at 72.
        if (e.kind == PdfElement::Kind::Space) {
            // A space that ends a page is not carried over to the next one.
            if (y + e.space_pt > bottom) {
                a.cairo_show_page(cr.get());
                y = kMargin;
                page_has_content = false;
            } else if (page_has_content) {
                // Reached only below text: a space at the top of a page adds nothing, so the text
                // there starts at the margin.
                y += e.space_pt;
            }
            continue;
        }
        // One layout serves every paragraph, so font, alignment and text are all set again on each
        // turn; otherwise a heading's look would carry over to the next paragraph.
        const StyleLook l = look(e.style);
        std::unique_ptr<PangoFontDescription, decltype(a.pango_font_description_free)> font(
            a.pango_font_description_from_string(l.font), a.pango_font_description_free);
        a.pango_layout_set_font_description(layout.get(), font.get());
        a.pango_layout_set_alignment(layout.get(), l.centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
        // Plain text: "<b>&" in a team name is shown as it is.
        a.pango_layout_set_text(layout.get(), e.text.data(), static_cast<int>(e.text.size()));
        int w = 0, h = 0;
        a.pango_layout_get_size(layout.get(), &w, &h);
        const double height = static_cast<double>(h) / PANGO_SCALE;
        const double before = page_has_content ? l.space_before : 0.0;
        // A paragraph that fits on a page is kept together; a longer one runs on line by line.
        if (page_has_content && y + before + height > bottom && height <= bottom - kMargin) {
            // With y = 740, 6 points before and a height of 50, the paragraph would end at 796, so
            // it moves to a new page and its space before is dropped. Only heights up to 697.89,
            // the full text area, are moved like this.
            a.cairo_show_page(cr.get());
            y = kMargin;
            page_has_content = false;
        } else {
            y += before;
        }
        a.cairo_set_source_rgb(cr.get(), 0.1, 0.1, 0.12);
        PangoLayoutIter* it = a.pango_layout_get_iter(layout.get());
        do {
            PangoRectangle line{};
            // Only the logical rectangle is asked for; it covers the full line height whatever
            // letters the line holds, which keeps the line spacing even.
            a.pango_layout_iter_get_line_extents(it, nullptr, &line);
            const double line_height = static_cast<double>(line.height) / PANGO_SCALE;
            // The flag stops a line that is too tall for the page from putting out an empty page
            // before it.
            if (page_has_content && y + line_height > bottom) {
                a.cairo_show_page(cr.get());
                // The flag may stay true, because a line is drawn on the new page right away.
                y = kMargin;
            }
            // Both values count from the top of the whole layout. Their difference is the
            // baseline's depth within this line, which still holds when the line lands on a later
            // page than the paragraph's start.
            const double baseline = static_cast<double>(a.pango_layout_iter_get_baseline(it) - line.y) / PANGO_SCALE;
            // Cairo's current point sets the baseline's left end; line.x carries the shift of a
            // centred title.
            a.cairo_move_to(cr.get(), kMargin + static_cast<double>(line.x) / PANGO_SCALE, y + baseline);
            a.pango_cairo_show_layout_line(cr.get(), a.pango_layout_iter_get_line_readonly(it));
            y += line_height;
            page_has_content = true;
        } while (a.pango_layout_iter_next_line(it));
        a.pango_layout_iter_free(it);
        // This may leave y below the bottom margin; the next element's own check then starts a
        // page.
        y += l.space_after;
    }
    // The order matters: the drawing status is read while the context still exists, and finishing
    // the surface puts out the last page and the rest of the file. An error such as a full disk
    // may show only in the status read after that.
    layout.reset();
    const cairo_status_t draw = a.cairo_status(cr.get());
    cr.reset();
    a.cairo_surface_finish(surface.get());
    const cairo_status_t done = a.cairo_surface_status(surface.get());
    surface.reset();
    if (draw != CAIRO_STATUS_SUCCESS) return fail(a.cairo_status_to_string(draw));
    if (done != CAIRO_STATUS_SUCCESS) return fail(a.cairo_status_to_string(done));
    return commit_temp_file(tmp, path, error);
}

std::string pdf_missing_component_text() {
    return std::string("Установите ") + PDF_WRITER_COMPONENT + " и " + CHARTING_COMPONENT + " для PDF экспорта";
}

// Does not let a std::exception from building or writing out: it becomes an error outcome with the
// same notice as a failed write.
PdfOutcome export_pdf_report(const std::string& path, const std::vector<MatchFull>& matches,
                             std::string_view version) {
    PdfOutcome out;
    out.title = "PDF";
    std::string error;
    // Declared outside the try so that the counts survive a failed write; if building itself
    // throws, both stay 0.
    PdfReport report;
    bool written = false;
    try {
        report = build_pdf_report(matches, version);
        written = write_pdf_flow(path, report.flow, &error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    out.football = report.football;
    out.basketball = report.basketball;
    if (!written) {
        out.kind = "error";
        out.error = error;
        out.message = file_notice("Не удалось сохранить", path, error);
        logger().error("Ошибка PDF экспорта: {}", error);
        return out;
    }
    out.ok = true;
    out.kind = "info";
    out.message = file_notice("Сохранён", path,
                              "(⚽ " + std::to_string(report.football) + " / 🏀 " +
                                  std::to_string(report.basketball) + ")");
    logger().info("PDF сохранён: {}", path);
    return out;
}

}  // namespace tp
