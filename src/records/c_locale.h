#pragma once
// The "C" locale for number conversions, so that a comma-decimal process locale never
// changes a printed or parsed number.

#include <locale.h>

namespace tp {

/// The process-wide "C" locale object (created once, never freed).
locale_t c_locale();

/// Switches the calling thread to the "C" locale for its lifetime (snprintf, strtod).
class CLocaleScope {
public:
    CLocaleScope() : old_(uselocale(c_locale())) {}
    ~CLocaleScope() { uselocale(old_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t old_;
};

}  // namespace tp
