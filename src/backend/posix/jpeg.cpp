#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "backend/jpeg.h"
#include "backend/posix/lazy_library.h"
#include "support/error.h"

namespace tovak::jpeg {

namespace {

// libjpeg, loaded at the first frame.
struct Lib {
    jpeg_error_mgr* (*std_error)(jpeg_error_mgr*);
    void (*create_compress)(j_compress_ptr, int, size_t);
    void (*destroy_compress)(j_compress_ptr);
    void (*mem_dest)(j_compress_ptr, unsigned char**, unsigned long*);
    void (*set_defaults)(j_compress_ptr);
    void (*set_quality)(j_compress_ptr, int, boolean);
    void (*start_compress)(j_compress_ptr, boolean);
    JDIMENSION (*write_scanlines)(j_compress_ptr, JSAMPARRAY, JDIMENSION);
    void (*finish_compress)(j_compress_ptr);
};

Lib load_lib() {
    static posix::LazyLibrary library("libjpeg.so.62");
    Lib l{};
    library.bind("jpeg_std_error", l.std_error);
    library.bind("jpeg_CreateCompress", l.create_compress);
    library.bind("jpeg_destroy_compress", l.destroy_compress);
    library.bind("jpeg_mem_dest", l.mem_dest);
    library.bind("jpeg_set_defaults", l.set_defaults);
    library.bind("jpeg_set_quality", l.set_quality);
    library.bind("jpeg_start_compress", l.start_compress);
    library.bind("jpeg_write_scanlines", l.write_scanlines);
    library.bind("jpeg_finish_compress", l.finish_compress);
    return l;
}

const Lib& lib() {
    static const Lib l = load_lib();
    return l;
}

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr) {}  // warnings are not printed

}  // namespace

std::vector<uint8_t> encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
    std::vector<uint8_t> out;
    out.reserve(size_t(width) * height / 4);
    encode_rgb_append(rgb, width, height, quality, out);
    return out;
}

void encode_rgb_append(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, std::vector<uint8_t>& out) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        throw Error("Invalid JPEG dimensions " + std::to_string(width) + "x" + std::to_string(height));

    const Lib& j = lib();
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = j.std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.output_message = on_message;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    // Nothing with a destructor lives between setjmp and the calls that may jump.
    if (setjmp(err.jump)) {
        j.destroy_compress(&cinfo);
        std::free(buffer);
        throw Error(err.message);
    }
    j.create_compress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    j.mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    j.set_defaults(&cinfo);
    j.set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    j.start_compress(&cinfo, TRUE);
    const size_t stride = size_t(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * stride);
        j.write_scanlines(&cinfo, &row, 1);
    }
    j.finish_compress(&cinfo);
    j.destroy_compress(&cinfo);

    try {
        out.insert(out.end(), buffer, buffer + size);
    } catch (...) {
        std::free(buffer);
        throw;
    }
    std::free(buffer);
}

std::vector<std::pair<const char*, Encoder>> available_encoders() {
    return {{"turbo", encode_rgb}, {"stb", encode_rgb_stb}};
}

}  // namespace tovak::jpeg
