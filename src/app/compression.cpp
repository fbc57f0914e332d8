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

std::string zlib_decompress(std::string_view in) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw std::runtime_error("zlib init failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            const std::string msg = zs.msg ? zs.msg : "invalid stream";
            inflateEnd(&zs);
            throw std::runtime_error("zlib: " + msg);
        }
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc != Z_STREAM_END && (zs.avail_in > 0 || zs.avail_out == 0));
    const bool trailing = zs.avail_in > 0;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib: truncated stream");
    if (trailing) throw std::runtime_error("zlib: bytes after the end of the stream");
    return out;
}

}  // namespace tp
