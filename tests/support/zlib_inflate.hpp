#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing {

// zlib's reading of a raw Deflate stream, the reference our inflaters are held to.
struct ZlibInflated {
  bool ok = false;  // the stream ended properly
  std::string content;
};

// Header-only so that the fuzz targets, built without the test library, share it.
inline ZlibInflated zlib_inflate(std::string_view stream, std::size_t limit = SIZE_MAX) {
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  ZlibInflated result;
  std::vector<Bytef> buffer(65536);
  while (result.content.size() < limit) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    result.content.append(reinterpret_cast<const char*>(buffer.data()),
                          buffer.size() - z.avail_out);
    if (status == Z_STREAM_END) result.ok = true;
    if (status != Z_OK) break;
  }
  inflateEnd(&z);
  return result;
}

}  // namespace launcher::testing
