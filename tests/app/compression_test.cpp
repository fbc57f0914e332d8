#include "app/compression.h"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

namespace tp {
namespace {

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

}  // namespace
}  // namespace tp
