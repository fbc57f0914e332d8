#include "app/compression.h"

#include <stdexcept>

#include <zlib.h>

namespace tp {

std::string zlib_compress(std::string_view in) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                             static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

}  // namespace tp
