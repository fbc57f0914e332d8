#pragma once
// The cairo, pango and gobject functions the PDF report draws with, bound on the first
// report: the program does not link these libraries (nor their font shaping and rendering
// dependencies), so a start that never writes a PDF never loads them.

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "platform/shared_library.h"

namespace tp {

/// The libraries by soname (the runtime packages' names, not the -dev links).
struct PdfLibraries {
    const char* cairo = "libcairo.so.2";
    const char* gobject = "libgobject-2.0.so.0";
    const char* pango = "libpango-1.0.so.0";
    const char* pangocairo = "libpangocairo-1.0.so.0";
};

/// Every function the report calls; all set when ok, none when not.
struct PdfApi : platform::BoundFunctions {
    decltype(&::cairo_pdf_surface_create) cairo_pdf_surface_create = nullptr;
    decltype(&::cairo_pdf_surface_set_metadata) cairo_pdf_surface_set_metadata = nullptr;
    decltype(&::cairo_surface_status) cairo_surface_status = nullptr;
    decltype(&::cairo_surface_finish) cairo_surface_finish = nullptr;
    decltype(&::cairo_surface_destroy) cairo_surface_destroy = nullptr;
    decltype(&::cairo_create) cairo_create = nullptr;
    decltype(&::cairo_destroy) cairo_destroy = nullptr;
    decltype(&::cairo_status) cairo_status = nullptr;
    decltype(&::cairo_status_to_string) cairo_status_to_string = nullptr;
    decltype(&::cairo_show_page) cairo_show_page = nullptr;
    decltype(&::cairo_set_source_rgb) cairo_set_source_rgb = nullptr;
    decltype(&::cairo_move_to) cairo_move_to = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::pango_font_description_from_string) pango_font_description_from_string = nullptr;
    decltype(&::pango_font_description_free) pango_font_description_free = nullptr;
    decltype(&::pango_layout_set_width) pango_layout_set_width = nullptr;
    decltype(&::pango_layout_set_wrap) pango_layout_set_wrap = nullptr;
    decltype(&::pango_layout_set_font_description) pango_layout_set_font_description = nullptr;
    decltype(&::pango_layout_set_alignment) pango_layout_set_alignment = nullptr;
    decltype(&::pango_layout_set_text) pango_layout_set_text = nullptr;
    decltype(&::pango_layout_get_size) pango_layout_get_size = nullptr;
    decltype(&::pango_layout_get_iter) pango_layout_get_iter = nullptr;
    decltype(&::pango_layout_iter_get_line_extents) pango_layout_iter_get_line_extents = nullptr;
    decltype(&::pango_layout_iter_get_baseline) pango_layout_iter_get_baseline = nullptr;
    decltype(&::pango_layout_iter_get_line_readonly) pango_layout_iter_get_line_readonly = nullptr;
    decltype(&::pango_layout_iter_next_line) pango_layout_iter_next_line = nullptr;
    decltype(&::pango_layout_iter_free) pango_layout_iter_free = nullptr;
    decltype(&::pango_cairo_create_layout) pango_cairo_create_layout = nullptr;
    decltype(&::pango_cairo_show_layout_line) pango_cairo_show_layout_line = nullptr;
};

/// Opens `libs` and binds every function; when one library or function is missing, a table
/// with ok false, no function set and the reason.
PdfApi load_pdf_api(const PdfLibraries& libs = {});

/// The process's table: load_pdf_api() on the first call, kept.
platform::LazyApi<PdfApi>& pdf_library();
inline const PdfApi& pdf_api() { return pdf_library().get(); }

}  // namespace tp
