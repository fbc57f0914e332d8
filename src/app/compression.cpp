/*
 * Packs text into a zlib stream in one call and unpacks it piece by piece under a size limit, with
 * failures reported as std::runtime_error.
 */
#include "app/compression.h"

#include <stdexcept>
#include <string>

#include <zlib.h>

namespace tp {

std::string zlib_compress(std::string_view in) {
    // compressBound gives the worst case, so one compress2 call has room enough; size then holds
    // the real length and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                             static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

std::string zlib_decompress(std::string_view in, TrailingBytes trailing_bytes, std::size_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw std::runtime_error("zlib init failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    // A full output buffer means zlib may still hold text after all input is read, so the loop
    // also goes on when avail_out is 0.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR) break;  // no progress: the input ended inside the stream
        if (rc != Z_OK && rc != Z_STREAM_END) {
            const std::string msg = zs.msg ? zs.msg : zError(rc);
            inflateEnd(&zs);
            throw std::runtime_error("Error " + std::to_string(rc) + " while decompressing data: " + msg);
        }
        const std::size_t got = sizeof buf - zs.avail_out;
        // Checked before appending, so out never exceeds limit and the subtraction cannot wrap.
        // With limit 20000 and 16384 bytes stored, a further piece may bring at most 3616.
        if (got > limit - out.size()) {
            inflateEnd(&zs);
            throw std::runtime_error("Error -3 while decompressing data: the text grows past " +
                                     std::to_string(limit) + " bytes");
        }
        out.append(buf, got);
    } while (rc != Z_STREAM_END && (zs.avail_in > 0 || zs.avail_out == 0));
    const bool trailing = zs.avail_in > 0;
    inflateEnd(&zs);
    // Input that ran out before the end marker lands here, empty input included; the partial text
    // is discarded.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("Error -5 while decompressing data: incomplete or truncated stream");
    if (trailing && trailing_bytes == TrailingBytes::refuse)
        throw std::runtime_error("Error -3 while decompressing data: bytes after the end of the stream");
    return out;
}

}  // namespace tp
