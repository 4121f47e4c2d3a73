#pragma once
// The few Windows Runtime interfaces the text recognizer uses, declared here
// because mingw-w64 ships no headers for Windows.Media.Ocr and
// Windows.Graphics.Imaging. Every interface lists its methods in vtable order;
// methods this program never calls are declared only to keep the slots.
#include <windows.h>
#include <inspectable.h>

#include <cstdint>

namespace tovak::win32::winrt {

// {iid} helpers: a GUID from its usual written form.
constexpr GUID make_guid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3,
                         uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7) {
    return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}

// IActivationFactory {00000035-0000-0000-C000-000000000046}
inline constexpr GUID IID_ActivationFactory = make_guid(0x00000035, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
// IAsyncInfo {00000036-0000-0000-C000-000000000046}
inline constexpr GUID IID_AsyncInfo = make_guid(0x00000036, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
// IAgileObject {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
inline constexpr GUID IID_AgileObject =
    make_guid(0x94EA2B94, 0xE9CC, 0x49E0, 0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90);
// Windows.Storage.Streams.IDataWriter {64B89265-D341-4922-B38A-DD4AF8808C4E}
inline constexpr GUID IID_DataWriter =
    make_guid(0x64B89265, 0xD341, 0x4922, 0xB3, 0x8A, 0xDD, 0x4A, 0xF8, 0x80, 0x8C, 0x4E);
// Windows.Graphics.Imaging.ISoftwareBitmapStatics {DF0385DB-672F-4A9D-806E-C2442F343E86}
inline constexpr GUID IID_SoftwareBitmapStatics =
    make_guid(0xDF0385DB, 0x672F, 0x4A9D, 0x80, 0x6E, 0xC2, 0x44, 0x2F, 0x34, 0x3E, 0x86);
// Windows.Globalization.ILanguageFactory {9B0252AC-0C27-44F8-B792-9793FB66C63E}
inline constexpr GUID IID_LanguageFactory =
    make_guid(0x9B0252AC, 0x0C27, 0x44F8, 0xB7, 0x92, 0x97, 0x93, 0xFB, 0x66, 0xC6, 0x3E);
// Windows.Media.Ocr.IOcrEngineStatics {5BFFA85A-3384-3540-9940-699120D428A8}
inline constexpr GUID IID_OcrEngineStatics =
    make_guid(0x5BFFA85A, 0x3384, 0x3540, 0x99, 0x40, 0x69, 0x91, 0x20, 0xD4, 0x28, 0xA8);
// AsyncOperationCompletedHandler<Windows.Media.Ocr.OcrResult>: the parameterized
// interface id derived from the signature
// pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};rc(Windows.Media.Ocr.OcrResult;{9bd235b2-175b-3d6a-92e2-388c206e2f63}))
// {989C1371-444A-5E7E-B197-9EAAF9D2829A}
inline constexpr GUID IID_OcrResultCompletedHandler =
    make_guid(0x989C1371, 0x444A, 0x5E7E, 0xB1, 0x97, 0x9E, 0xAA, 0xF9, 0xD2, 0x82, 0x9A);

// Windows.Graphics.Imaging.BitmapPixelFormat.Bgra8
inline constexpr int32_t kBitmapPixelFormatBgra8 = 87;

// Windows.Foundation.AsyncStatus
enum AsyncStatus : int32_t { AsyncStarted = 0, AsyncCompleted = 1, AsyncCanceled = 2, AsyncError = 3 };

// Windows.Foundation.Rect
struct FoundationRect {
    float X;
    float Y;
    float Width;
    float Height;
};

struct IActivationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;
};

struct IAsyncInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Storage.Streams.IBuffer, only passed along.
struct IBuffer : IInspectable {};

struct IDataWriter : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_UnstoredBufferLength(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ByteOrder(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ByteOrder(int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteByte(BYTE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBytes(UINT32 count, const BYTE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBuffer(IBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBufferRange(IBuffer* buffer, UINT32 start, UINT32 count) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBoolean(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteGuid(GUID value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteInt16(INT16 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteInt32(INT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteInt64(INT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteUInt16(UINT16 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteUInt32(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteUInt64(UINT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteSingle(FLOAT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteDouble(DOUBLE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteDateTime(INT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteTimeSpan(INT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteString(HSTRING value, UINT32* code_units) = 0;
    virtual HRESULT STDMETHODCALLTYPE MeasureString(HSTRING value, UINT32* code_units) = 0;
    virtual HRESULT STDMETHODCALLTYPE StoreAsync(IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE FlushAsync(IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachBuffer(IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachStream(IInspectable** stream) = 0;
};

// Windows.Graphics.Imaging.ISoftwareBitmap, only passed along.
struct ISoftwareBitmap : IInspectable {};

struct ISoftwareBitmapStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Copy(ISoftwareBitmap* source, ISoftwareBitmap** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Convert(ISoftwareBitmap* source, int32_t format, ISoftwareBitmap** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConvertWithAlpha(ISoftwareBitmap* source, int32_t format, int32_t alpha,
                                                       ISoftwareBitmap** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCopyFromBuffer(IBuffer* source, int32_t format, INT32 width, INT32 height,
                                                           ISoftwareBitmap** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCopyWithAlphaFromBuffer(IBuffer* source, int32_t format, INT32 width,
                                                                    INT32 height, int32_t alpha,
                                                                    ISoftwareBitmap** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCopyFromSurfaceAsync(IInspectable* surface, IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCopyWithAlphaFromSurfaceAsync(IInspectable* surface, int32_t alpha,
                                                                          IInspectable** operation) = 0;
};

// Windows.Globalization.ILanguage, only passed along.
struct ILanguage : IInspectable {};

struct ILanguageFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING tag, ILanguage** result) = 0;
};

// Windows.Foundation.Collections.IVectorView<T> for an interface type T.
template <class T>
struct IVectorView : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE IndexOf(T* value, UINT32* index, boolean* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T** items, UINT32* actual) = 0;
};

struct IOcrWord : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_BoundingRect(FoundationRect* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

struct IOcrLine : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Words(IVectorView<IOcrWord>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

struct IOcrResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Lines(IVectorView<IOcrLine>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TextAngle(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

struct IOcrResultOperation;

// AsyncOperationCompletedHandler<OcrResult>: a delegate, so IUnknown-based.
struct IOcrResultCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IOcrResultOperation* operation, AsyncStatus status) = 0;
};

// IAsyncOperation<OcrResult>
struct IOcrResultOperation : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IOcrResultCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IOcrResultCompletedHandler** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(IOcrResult** result) = 0;
};

struct IOcrEngine : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmap* bitmap, IOcrResultOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RecognizerLanguage(ILanguage** value) = 0;
};

struct IOcrEngineStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IVectorView<ILanguage>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsLanguageSupported(ILanguage* language, boolean* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(ILanguage* language, IOcrEngine** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngine** result) = 0;
};

}  // namespace tovak::win32::winrt
