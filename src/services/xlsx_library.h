#pragma once
// The libxlsxwriter functions the workbook export calls, bound on the first workbook: the
// program does not link the library (nor its zip writer), so a start that never writes a
// workbook never loads it.

#include <xlsxwriter.h>

#include <string>

#include "platform/shared_library.h"

namespace tp {

/// The runtime package's soname.
inline constexpr const char* XLSXWRITER_SONAME = "libxlsxwriter.so.4";

/// Every function the export calls; all set when ok, none when not.
struct XlsxApi : platform::BoundFunctions {
    decltype(&::workbook_new) workbook_new = nullptr;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
    decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
    decltype(&::workbook_close) workbook_close = nullptr;
    decltype(&::lxw_strerror) lxw_strerror = nullptr;
};

/// Opens `soname` and binds every function; when it or one function is missing, a table
/// with ok false, no function set and the reason.
XlsxApi load_xlsx_api(const char* soname = XLSXWRITER_SONAME);

/// The process's table: load_xlsx_api() on the first call, kept.
platform::LazyApi<XlsxApi>& xlsx_library();
inline const XlsxApi& xlsx_api() { return xlsx_library().get(); }

}  // namespace tp
