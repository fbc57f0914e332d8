/*
 * Opens the PDF drawing libraries at run time and fills a table with the functions the report
 * calls. One binder takes every open and bind, and its finish turns the filled table into the
 * result. The process-wide holder wraps that loading and is created on the first call.
 */
#include "services/pdf_library.h"

namespace tp {

PdfApi load_pdf_api(const PdfLibraries& libs) {
    PdfApi a;
    platform::LibraryBinder b;
// The field and the exported symbol share one spelling: #fn is the name looked up, a.fn the slot.
// A new function needs a PdfApi field and a line here.
#define TP_BIND(lib, fn) b.bind(lib, #fn, a.fn)
    void* cairo = b.open(libs.cairo);
    TP_BIND(cairo, cairo_pdf_surface_create);
    TP_BIND(cairo, cairo_pdf_surface_set_metadata);
    TP_BIND(cairo, cairo_surface_status);
    TP_BIND(cairo, cairo_surface_finish);
    TP_BIND(cairo, cairo_surface_destroy);
    TP_BIND(cairo, cairo_create);
    TP_BIND(cairo, cairo_destroy);
    TP_BIND(cairo, cairo_status);
    TP_BIND(cairo, cairo_status_to_string);
    TP_BIND(cairo, cairo_show_page);
    TP_BIND(cairo, cairo_set_source_rgb);
    TP_BIND(cairo, cairo_move_to);
    void* gobject = b.open(libs.gobject);
    TP_BIND(gobject, g_object_unref);
    void* pango = b.open(libs.pango);
    TP_BIND(pango, pango_font_description_from_string);
    TP_BIND(pango, pango_font_description_free);
    TP_BIND(pango, pango_layout_set_width);
    TP_BIND(pango, pango_layout_set_wrap);
    TP_BIND(pango, pango_layout_set_font_description);
    TP_BIND(pango, pango_layout_set_alignment);
    TP_BIND(pango, pango_layout_set_text);
    TP_BIND(pango, pango_layout_get_size);
    TP_BIND(pango, pango_layout_get_iter);
    TP_BIND(pango, pango_layout_iter_get_line_extents);
    TP_BIND(pango, pango_layout_iter_get_baseline);
    TP_BIND(pango, pango_layout_iter_get_line_readonly);
    TP_BIND(pango, pango_layout_iter_next_line);
    TP_BIND(pango, pango_layout_iter_free);
    void* pangocairo = b.open(libs.pangocairo);
    TP_BIND(pangocairo, pango_cairo_create_layout);
    TP_BIND(pangocairo, pango_cairo_show_layout_line);
#undef TP_BIND
    return b.finish(a);
}

platform::LazyApi<PdfApi>& pdf_library() {
    // The lambda supplies the default PdfLibraries argument, and the unary plus makes it a plain
    // function pointer.
    static platform::LazyApi<PdfApi> lazy(+[] { return load_pdf_api(); });
    return lazy;
}

}  // namespace tp
