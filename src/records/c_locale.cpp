#include "records/c_locale.h"

#include <cstdlib>

namespace tp {

locale_t c_locale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr)) std::abort();  // only fails on exhausted memory
        return l;
    }();
    return loc;
}

}  // namespace tp
