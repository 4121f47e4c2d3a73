// Windows OCR (Windows.Media.Ocr) through raw Windows Runtime calls.
#include "backend/ocr_engine.h"

#include <atomic>
#include <limits>

#include "backend/win32/platform_error.h"
#include "backend/win32/wide.h"
#include "backend/win32/winrt_ocr.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

using namespace winrt;

// ---- combase entry points, looked up once ----

struct Combase {
    using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
    using WindowsCreateStringFn = HRESULT(WINAPI*)(const WCHAR*, UINT32, HSTRING*);
    using WindowsDeleteStringFn = HRESULT(WINAPI*)(HSTRING);
    using WindowsGetStringRawBufferFn = const WCHAR*(WINAPI*)(HSTRING, UINT32*);
    using CoIncrementMTAUsageFn = HRESULT(WINAPI*)(void**);

    RoGetActivationFactoryFn get_factory = nullptr;
    WindowsCreateStringFn create_string = nullptr;
    WindowsDeleteStringFn delete_string = nullptr;
    WindowsGetStringRawBufferFn raw_buffer = nullptr;
    CoIncrementMTAUsageFn increment_mta = nullptr;

    bool complete() const { return get_factory && create_string && delete_string && raw_buffer; }
};

const Combase& combase() {
    static const Combase api = [] {
        Combase c;
        if (HMODULE m = LoadLibraryW(L"combase.dll")) {
            c.get_factory = reinterpret_cast<Combase::RoGetActivationFactoryFn>(
                reinterpret_cast<void*>(GetProcAddress(m, "RoGetActivationFactory")));
            c.create_string = reinterpret_cast<Combase::WindowsCreateStringFn>(
                reinterpret_cast<void*>(GetProcAddress(m, "WindowsCreateString")));
            c.delete_string = reinterpret_cast<Combase::WindowsDeleteStringFn>(
                reinterpret_cast<void*>(GetProcAddress(m, "WindowsDeleteString")));
            c.raw_buffer = reinterpret_cast<Combase::WindowsGetStringRawBufferFn>(
                reinterpret_cast<void*>(GetProcAddress(m, "WindowsGetStringRawBuffer")));
            c.increment_mta = reinterpret_cast<Combase::CoIncrementMTAUsageFn>(
                reinterpret_cast<void*>(GetProcAddress(m, "CoIncrementMTAUsage")));
        }
        return c;
    }();
    return api;
}

Error hresult_error(HRESULT hr) { return platform_error(static_cast<DWORD>(hr)); }

Error step_error(const std::string& message, HRESULT hr) { return Error::wrap(hresult_error(hr), message); }

// Owns one reference to a COM object.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// Owns an HSTRING.
class HString {
public:
    HString() = default;
    ~HString() {
        if (s_) combase().delete_string(s_);
    }
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    HSTRING* put() { return &s_; }
    HSTRING get() const { return s_; }
    std::string utf8() const {
        if (!s_) return {};
        UINT32 len = 0;
        const WCHAR* p = combase().raw_buffer(s_, &len);
        return p ? to_utf8(p, len) : std::string();
    }

private:
    HSTRING s_ = nullptr;
};

HRESULT make_hstring(const std::wstring& text, HString& out) {
    if (text.size() > std::numeric_limits<UINT32>::max()) return E_INVALIDARG;
    return combase().create_string(text.c_str(), static_cast<UINT32>(text.size()), out.put());
}

// The activation factory of a class, fetched once per process and published
// with a compare-and-swap (a thread that loses the race drops its copy).
HRESULT cached_factory(std::atomic<IInspectable*>& slot, const wchar_t* class_name, const GUID& iid,
                       IInspectable** out) {
    if (IInspectable* f = slot.load(std::memory_order_acquire)) {
        *out = f;
        return S_OK;
    }
    const Combase& api = combase();
    if (!api.complete()) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    HString name;
    HRESULT hr = make_hstring(class_name, name);
    if (FAILED(hr)) return hr;
    IInspectable* factory = nullptr;
    hr = api.get_factory(name.get(), iid, reinterpret_cast<void**>(&factory));
    if (hr == CO_E_NOTINITIALIZED && api.increment_mta) {
        // No apartment on this thread: join the multithreaded one for good.
        void* cookie = nullptr;
        api.increment_mta(&cookie);
        hr = api.get_factory(name.get(), iid, reinterpret_cast<void**>(&factory));
    }
    if (FAILED(hr)) return hr;
    if (!factory) return E_NOINTERFACE;
    IInspectable* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, factory, std::memory_order_acq_rel)) {
        factory->Release();
        factory = expected;
    }
    *out = factory;
    return S_OK;
}

template <class T>
HRESULT factory(std::atomic<IInspectable*>& slot, const wchar_t* class_name, const GUID& iid, T** out) {
    IInspectable* f = nullptr;
    HRESULT hr = cached_factory(slot, class_name, iid, &f);
    *out = static_cast<T*>(f);  // borrowed: the slot keeps its reference
    return hr;
}

std::atomic<IInspectable*> g_data_writer{nullptr};
std::atomic<IInspectable*> g_bitmap_statics{nullptr};
std::atomic<IInspectable*> g_language_factory{nullptr};
std::atomic<IInspectable*> g_ocr_statics{nullptr};

// Sets an event when the recognition completes; owns the event so that a late
// call from the platform's thread never touches a closed handle.
class CompletedHandler final : public IOcrResultCompletedHandler {
public:
    CompletedHandler() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    HANDLE event() const { return event_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_OcrResultCompletedHandler) ||
            IsEqualGUID(iid, IID_AgileObject)) {
            *out = static_cast<IOcrResultCompletedHandler*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(IOcrResultOperation*, AsyncStatus) override {
        SetEvent(event_);
        return S_OK;
    }

private:
    ~CompletedHandler() {
        if (event_) CloseHandle(event_);
    }
    std::atomic<ULONG> refs_{1};
    HANDLE event_;
};

HRESULT try_engine_for(IOcrEngineStatics* statics, ILanguage* language, Ref<IOcrEngine>& engine) {
    HRESULT hr = statics->TryCreateFromLanguage(language, engine.put());
    if (SUCCEEDED(hr) && !engine) return E_FAIL;
    return hr;
}

void create_engine(const std::optional<std::string>& language, Ref<IOcrEngine>& engine) {
    if (language) {
        const std::string& tag = *language;
        ILanguageFactory* languages = nullptr;
        Ref<ILanguage> lang;
        HString tag_text;
        HRESULT hr = factory(g_language_factory, L"Windows.Globalization.Language", IID_LanguageFactory, &languages);
        if (SUCCEEDED(hr)) hr = make_hstring(to_wide(tag), tag_text);
        if (SUCCEEDED(hr)) hr = languages->CreateLanguage(tag_text.get(), lang.put());
        if (SUCCEEDED(hr) && !lang) hr = E_FAIL;
        if (FAILED(hr)) throw step_error("Invalid OCR language tag '" + tag + "'", hr);
        IOcrEngineStatics* statics = nullptr;
        hr = factory(g_ocr_statics, L"Windows.Media.Ocr.OcrEngine", IID_OcrEngineStatics, &statics);
        if (SUCCEEDED(hr)) hr = try_engine_for(statics, lang.get(), engine);
        if (FAILED(hr)) throw UnavailableError(step_error("OCR engine not installed for language '" + tag + "'", hr));
        return;
    }
    IOcrEngineStatics* statics = nullptr;
    HRESULT hr = factory(g_ocr_statics, L"Windows.Media.Ocr.OcrEngine", IID_OcrEngineStatics, &statics);
    if (SUCCEEDED(hr)) {
        hr = statics->TryCreateFromUserProfileLanguages(engine.put());
        if (SUCCEEDED(hr) && engine) return;
        Ref<IVectorView<ILanguage>> available;
        Ref<ILanguage> first;
        hr = statics->get_AvailableRecognizerLanguages(available.put());
        if (SUCCEEDED(hr) && !available) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = available->GetAt(0, first.put());
        if (SUCCEEDED(hr) && !first) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = try_engine_for(statics, first.get(), engine);
        if (SUCCEEDED(hr)) return;
    }
    // No recognizer (or no OCR runtime at all): nothing to wait for.
    throw UnavailableError(step_error("No WinRT OCR recognizer languages available", hr));
}

void check(HRESULT hr) {
    if (FAILED(hr)) throw hresult_error(hr);
}

std::vector<RecognizedLine> read_result(IOcrResult* result) {
    std::vector<RecognizedLine> out;
    Ref<IVectorView<IOcrLine>> lines;
    check(result->get_Lines(lines.put()));
    if (!lines) return out;
    UINT32 line_count = 0;
    check(lines->get_Size(&line_count));
    out.reserve(line_count);
    for (UINT32 i = 0; i < line_count; ++i) {
        Ref<IOcrLine> line;
        check(lines->GetAt(i, line.put()));
        if (!line) throw hresult_error(E_POINTER);
        RecognizedLine rec;
        {
            HString text;
            check(line->get_Text(text.put()));
            rec.text = text.utf8();
        }
        Ref<IVectorView<IOcrWord>> words;
        check(line->get_Words(words.put()));
        UINT32 word_count = 0;
        if (words) check(words->get_Size(&word_count));
        for (UINT32 j = 0; j < word_count; ++j) {
            Ref<IOcrWord> word;
            check(words->GetAt(j, word.put()));
            if (!word) throw hresult_error(E_POINTER);
            RecognizedWord w;
            HString text;
            check(word->get_Text(text.put()));
            w.text = text.utf8();
            FoundationRect box{};
            check(word->get_BoundingRect(&box));
            w.x = box.X;
            w.y = box.Y;
            w.width = box.Width;
            w.height = box.Height;
            rec.words.push_back(std::move(w));
        }
        out.push_back(std::move(rec));
    }
    return out;
}

class WindowsOcrEngine final : public OcrEngine {
public:
    std::vector<RecognizedLine> recognize(const RgbaImage& image, const std::optional<std::string>& language) override {
        // 1. RGBA -> BGRA, whole pixels only.
        const size_t byte_count = image.pixels.size() / 4 * 4;
        std::vector<BYTE> bgra(image.pixels.begin(), image.pixels.begin() + static_cast<ptrdiff_t>(byte_count));
        for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);

        // 2. The pixels as an IBuffer. A runtime class that cannot be activated
        // (here or below) means the system has no OCR runtime: UnavailableError.
        Ref<IBuffer> buffer;
        {
            IActivationFactory* writers = nullptr;
            Ref<IInspectable> instance;
            Ref<IDataWriter> writer;
            HRESULT hr = factory(g_data_writer, L"Windows.Storage.Streams.DataWriter", IID_ActivationFactory, &writers);
            if (FAILED(hr)) throw UnavailableError(step_error("DataWriter::new failed", hr));
            hr = writers->ActivateInstance(instance.put());
            if (SUCCEEDED(hr) && !instance) hr = E_FAIL;
            if (SUCCEEDED(hr)) hr = instance->QueryInterface(IID_DataWriter, reinterpret_cast<void**>(writer.put()));
            if (FAILED(hr)) throw step_error("DataWriter::new failed", hr);
            if (bgra.size() > std::numeric_limits<UINT32>::max())
                throw step_error("WriteBytes failed", E_INVALIDARG);
            hr = writer->WriteBytes(static_cast<UINT32>(bgra.size()), bgra.data());
            if (FAILED(hr)) throw step_error("WriteBytes failed", hr);
            hr = writer->DetachBuffer(buffer.put());
            if (SUCCEEDED(hr) && !buffer) hr = E_POINTER;
            if (FAILED(hr)) throw step_error("DetachBuffer failed", hr);
        }

        // 3. The bitmap.
        Ref<ISoftwareBitmap> bitmap;
        {
            ISoftwareBitmapStatics* bitmaps = nullptr;
            HRESULT hr = factory(g_bitmap_statics, L"Windows.Graphics.Imaging.SoftwareBitmap", IID_SoftwareBitmapStatics,
                                 &bitmaps);
            if (FAILED(hr)) throw UnavailableError(step_error("SoftwareBitmap::CreateCopyFromBuffer failed", hr));
            hr = bitmaps->CreateCopyFromBuffer(buffer.get(), kBitmapPixelFormatBgra8, static_cast<INT32>(image.width),
                                               static_cast<INT32>(image.height), bitmap.put());
            if (SUCCEEDED(hr) && !bitmap) hr = E_POINTER;
            if (FAILED(hr)) throw step_error("SoftwareBitmap::CreateCopyFromBuffer failed", hr);
        }

        // 4. A new engine for every call.
        Ref<IOcrEngine> engine;
        create_engine(language, engine);

        // 5. Recognition, awaited on an event set by the completion handler.
        Ref<IOcrResultOperation> operation;
        HRESULT hr = engine->RecognizeAsync(bitmap.get(), operation.put());
        if (SUCCEEDED(hr) && !operation) hr = E_POINTER;
        if (FAILED(hr)) throw step_error("RecognizeAsync failed", hr);
        Ref<IOcrResult> result;
        {
            const char* wait_failed = "OCR RecognizeAsync.get() failed";
            Ref<IAsyncInfo> info;
            hr = operation->QueryInterface(IID_AsyncInfo, reinterpret_cast<void**>(info.put()));
            AsyncStatus status = AsyncStarted;
            if (SUCCEEDED(hr)) hr = info->get_Status(&status);
            if (FAILED(hr)) throw step_error(wait_failed, hr);
            if (status == AsyncStarted) {
                CompletedHandler* handler = new CompletedHandler();
                if (!handler->event()) {
                    const DWORD code = GetLastError();
                    handler->Release();
                    throw Error::wrap(platform_error(code), wait_failed);
                }
                hr = operation->put_Completed(handler);
                if (SUCCEEDED(hr) && WaitForSingleObject(handler->event(), INFINITE) != WAIT_OBJECT_0)
                    hr = HRESULT_FROM_WIN32(GetLastError());
                handler->Release();
                if (FAILED(hr)) throw step_error(wait_failed, hr);
            }
            hr = operation->GetResults(result.put());
            if (SUCCEEDED(hr) && !result) hr = E_POINTER;
            if (FAILED(hr)) throw step_error(wait_failed, hr);
        }

        // 6. Lines and words.
        return read_result(result.get());
    }
};

}  // namespace

OcrEngine& system_ocr_engine() {
    static WindowsOcrEngine engine;
    return engine;
}

}  // namespace tovak::win32
