/*
 * Checks zlib_compress and zlib_decompress by round trips and by inputs that must fail. Compressed
 * output is read back with zlib's own uncompress, so the format is checked apart from the
 * project's decompressor. The later tests feed such streams to zlib_decompress whole, cut,
 * extended or over a size limit, and compare the exact text of the std::runtime_error.
 */
#include "app/compression.h"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

namespace tp {
namespace {

// size must be at least the original length, since uncompress fails when the output does not fit.
// It stores the real length in len, and the result is cut to that.
std::string zlib_uncompress(const std::string& z, std::size_t size) {
    std::string out(size, '\0');
    uLongf len = static_cast<uLongf>(size);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(z.data()),
                         static_cast<uLong>(z.size())),
              Z_OK);
    out.resize(len);
    return out;
}

TEST(Compression, ZlibStreamsReadBack) {
    std::string binary;
    // 37 shares no factor with 256, so 256 steps in a row give all byte values, zero included: i =
    // 1 gives 37, i = 7 gives 259 % 256 = 3.
    for (int i = 0; i < 1000; ++i) binary += static_cast<char>((i * 37) % 256);
    const std::string cases[] = {"", "{\"a\": 1}", std::string(100000, 'x'), binary, "Зенит — Спартак"};
    for (const std::string& in : cases) {
        const std::string z = zlib_compress(in);
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78) << "zlib header";
        EXPECT_EQ(zlib_uncompress(z, in.size()), in);
    }
    EXPECT_LT(zlib_compress(std::string(100000, 'x')).size(), 1000u);
}

TEST(Compression, DecompressionErrorsAndBytesAfterTheStream) {
    const std::string text(70000, 'k');  // more than one output buffer
    const std::string z = zlib_compress(text);
    EXPECT_EQ(zlib_decompress(z), text);
    EXPECT_EQ(zlib_decompress(z + "tail", TrailingBytes::ignore), text);
    struct Case {
        const char* name;
        std::string in;
        TrailingBytes trailing;
        const char* error;
    };
    // The stream with "tail" appended passed above with ignore; here refuse must turn it down.
    const Case cases[] = {
        {"not a stream", "this is not a stream", TrailingBytes::ignore,
         "Error -3 while decompressing data: incorrect header check"},
        {"truncated", z.substr(0, z.size() / 2), TrailingBytes::ignore,
         "Error -5 while decompressing data: incomplete or truncated stream"},
        {"empty", "", TrailingBytes::ignore, "Error -5 while decompressing data: incomplete or truncated stream"},
        {"bytes after the end", z + "tail", TrailingBytes::refuse,
         "Error -3 while decompressing data: bytes after the end of the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            zlib_decompress(c.in, c.trailing);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(Compression, AStreamThatInflatesPastItsLimitIsRefused) {
    const std::string z = zlib_compress(std::string(100000, ' '));
    // The limit is inclusive: 100000 bytes pass a limit of 100000, and one less refuses them.
    EXPECT_EQ(zlib_decompress(z, TrailingBytes::refuse, 100000).size(), 100000u);
    try {
        zlib_decompress(z, TrailingBytes::refuse, 99999);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error -3 while decompressing data: the text grows past 99999 bytes");
    }
}

}  // namespace
}  // namespace tp
