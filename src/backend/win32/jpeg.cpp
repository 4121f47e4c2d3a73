#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <string>

#include "backend/jpeg.h"
#include "support/error.h"

namespace tovak::jpeg {

namespace {

// Our own copies of the WIC identifiers, so no GUID library has to carry them.
const CLSID kWicFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
const GUID kJpegContainer = {0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};
const GUID kBgr24 = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};

template <class T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        char buf[16];
        wsprintfA(buf, "0x%08lX", static_cast<unsigned long>(hr));
        throw Error(std::string(what) + " failed (" + buf + ")");
    }
}

// The Windows Imaging Component's JPEG encoder, writing into memory.
std::vector<uint8_t> encode_wic(const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        throw Error("Invalid JPEG dimensions " + std::to_string(width) + "x" + std::to_string(height));
    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    struct Uninit {
        bool on;
        ~Uninit() {
            if (on) CoUninitialize();
        }
    } uninit{SUCCEEDED(init)};

    Com<IWICImagingFactory> factory;
    check(CoCreateInstance(kWicFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           reinterpret_cast<void**>(factory.out())),
          "WIC factory");
    Com<IStream> stream;
    check(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()), "CreateStreamOnHGlobal");
    Com<IWICBitmapEncoder> encoder;
    check(factory->CreateEncoder(kJpegContainer, nullptr, encoder.out()), "CreateEncoder");
    check(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), "Encoder Initialize");
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> props;
    check(encoder->CreateNewFrame(frame.out(), props.out()), "CreateNewFrame");
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(quality) / 100.0f;
    check(props->Write(1, &option, &value), "ImageQuality");
    check(frame->Initialize(props.p), "Frame Initialize");
    check(frame->SetSize(width, height), "SetSize");
    WICPixelFormatGUID format = kBgr24;
    check(frame->SetPixelFormat(&format), "SetPixelFormat");
    if (!IsEqualGUID(format, kBgr24)) throw Error("WIC JPEG encoder does not take 24-bit BGR");

    // WIC wants blue first: swap while copying, one row at a time.
    const UINT stride = width * 3;
    std::vector<uint8_t> row(stride);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = rgb + size_t(y) * stride;
        for (uint32_t x = 0; x < stride; x += 3) {
            row[x] = src[x + 2];
            row[x + 1] = src[x + 1];
            row[x + 2] = src[x];
        }
        check(frame->WritePixels(1, stride, stride, row.data()), "WritePixels");
    }
    check(frame->Commit(), "Frame Commit");
    check(encoder->Commit(), "Encoder Commit");

    HGLOBAL memory = nullptr;
    check(GetHGlobalFromStream(stream.p, &memory), "GetHGlobalFromStream");
    STATSTG stat{};
    check(stream->Stat(&stat, STATFLAG_NONAME), "Stat");
    const size_t size = static_cast<size_t>(stat.cbSize.QuadPart);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
    if (!bytes) throw Error("GlobalLock failed");
    std::vector<uint8_t> out;
    out.reserve(size_t(width) * height / 4);
    out.assign(bytes, bytes + size);
    GlobalUnlock(memory);
    return out;
}

}  // namespace

// mingw has no libjpeg-turbo. Under Wine, WIC ignores the quality setting
// (every quality gives the same bytes) and takes longer than stb at viewer
// frame sizes, so the viewer encodes with stb.
std::vector<uint8_t> encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
    return encode_rgb_stb(rgb, width, height, quality);
}

void encode_rgb_append(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, std::vector<uint8_t>& out) {
    encode_rgb_stb_append(rgb, width, height, quality, out);
}

std::vector<std::pair<const char*, Encoder>> available_encoders() {
    return {{"stb", encode_rgb_stb}, {"wic", encode_wic}};
}

}  // namespace tovak::jpeg
