#include "backend/jpeg.h"

namespace tovak::jpeg {

// mingw has no libjpeg-turbo: the windows build uses the stb writer.
std::vector<uint8_t> encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
    return encode_rgb_stb(rgb, width, height, quality);
}

}  // namespace tovak::jpeg
