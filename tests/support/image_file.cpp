#include "image_file.h"

#include <gtest/gtest.h>

#include "text.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace tovak::test {

Picture read_image(const std::filesystem::path& file) {
    std::string bytes = read_file(file);
    Picture p;
    int comp = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &p.width,
                                        &p.height, &comp, 4);
    if (px) {
        p.rgba.assign(px, px + size_t(p.width) * p.height * 4);
        stbi_image_free(px);
    }
    return p;
}

void write_png(const std::filesystem::path& file, const Picture& picture) {
    int ok = stbi_write_png(file.string().c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                            picture.width * 4);
    EXPECT_NE(ok, 0) << "could not write " << file;
}

}  // namespace tovak::test
