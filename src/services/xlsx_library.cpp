/*
 * Resolves the libxlsxwriter functions by name through one binder, then keeps the finished table
 * in a function-local static, so the whole process shares a single copy built on first use.
 */
#include "services/xlsx_library.h"

namespace tp {

XlsxApi load_xlsx_api(const char* soname) {
    XlsxApi a;
    platform::LibraryBinder b;
    void* lib = b.open(soname);
    b.bind(lib, "workbook_new", a.workbook_new);
    b.bind(lib, "workbook_add_worksheet", a.workbook_add_worksheet);
    b.bind(lib, "worksheet_write_string", a.worksheet_write_string);
    b.bind(lib, "workbook_close", a.workbook_close);
    b.bind(lib, "lxw_strerror", a.lxw_strerror);
    return b.finish(a);
}

platform::LazyApi<XlsxApi>& xlsx_library() {
    static platform::LazyApi<XlsxApi> lazy(+[] { return load_xlsx_api(); });
    return lazy;
}

}  // namespace tp
