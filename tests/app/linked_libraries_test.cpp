// The program starts without the libraries it opens on first use: neither they nor what
// only they bring in are loaded before main().

#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tp::test {
namespace {

TEST(LinkedLibraries, TheProgramLoadsNoneOfTheLibrariesItOpensOnFirstUse) {
    // Every library the loader brings in, directly or through another.
    const CommandResult r = run_command(std::string("ldd '") + TABLORA_EXE + "' 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_NE(r.out.find("libtk8.6.so"), std::string::npos) << r.out;
    const char* const opened_later[] = {
        // libcurl and its protocol, TLS and name libraries
        "libcurl.so", "libnghttp2.so", "libidn2.so", "librtmp.so", "libssh2.so", "libpsl.so",
        "libgssapi_krb5.so", "libldap", "liblber", "libgnutls.so",
        // libnotify and its image loader
        "libnotify.so", "libgdk_pixbuf-2.0.so",
        // libxml2 and ICU
        "libxml2.so", "libicuuc.so",
        // the PDF report's cairo and pango with their text shaping, and the spreadsheet writer
        "libcairo.so", "libpango-1.0.so", "libpangocairo-1.0.so", "libpangoft2-1.0.so", "libharfbuzz.so",
        "libfribidi.so", "libthai.so", "libpixman-1.so", "libxlsxwriter.so", "libminizip.so",
    };
    for (const char* lib : opened_later) EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " in\n" << r.out;
}

}  // namespace
}  // namespace tp::test
