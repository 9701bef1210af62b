#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "probe/windows_io.h"
#include "probe/windows_io_win_p.h"

namespace velmora::windows_io {

static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
static_assert(sizeof(HANDLE) == sizeof(std::uintptr_t));
static_assert(sizeof(void*) == 8,
              "pass_through.h lays out SCSI_PASS_THROUGH as 64-bit Windows expects it; "
              "build for 64-bit Windows");

namespace {

struct LocalFreeDeleter {
    void operator()(wchar_t* memory) const { LocalFree(memory); }
};

}  // namespace

namespace detail {

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int wide_size = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_size, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    // The system reads names up to the first NUL and would open a shorter one.
    if (text.find('\0') != std::string_view::npos) throw Failure(error_text(ERROR_INVALID_NAME));
    const int narrow_size = static_cast<int>(text.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), narrow_size, nullptr, 0);
    if (size == 0) throw Failure(error_text(GetLastError()));
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), narrow_size, out.data(), size);
    return out;
}

std::string error_text(unsigned long code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(message);
    std::wstring_view view(message, length);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
        view.remove_suffix(1);
    }
    std::string text = utf8_from_wide(view);

    // HRESULTs read best in hex, as Microsoft documents them; Win32 errors in decimal.
    char number[32];
    if (code & 0x80000000UL) {
        std::snprintf(number, sizeof number, "0x%08lX", code);
    } else {
        std::snprintf(number, sizeof number, "%lu", code);
    }
    if (text.empty()) return std::string("Ошибка Windows ") + number;
    return text + " (ошибка " + number + ")";
}

}  // namespace detail

namespace {

using detail::error_text;
using detail::utf8_from_wide;

[[noreturn]] void fail(unsigned long code) { throw Failure(error_text(code)); }

void check(HRESULT hr) {
    if (FAILED(hr)) fail(static_cast<unsigned long>(hr));
}

template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_ != nullptr) p_->Release();
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** out() { return &p_; }
    void** out_void() { return reinterpret_cast<void**>(&p_); }

  private:
    T* p_ = nullptr;
};

struct Variant {
    Variant() { VariantInit(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }

    VARIANT v;
};

struct ExcepInfo {
    ExcepInfo() = default;
    ExcepInfo(const ExcepInfo&) = delete;
    ExcepInfo& operator=(const ExcepInfo&) = delete;
    ~ExcepInfo() {
        SysFreeString(e.bstrSource);
        SysFreeString(e.bstrDescription);
        SysFreeString(e.bstrHelpFile);
    }

    EXCEPINFO e{};
};

// COM for the duration of one query on the calling thread. The multithreaded
// apartment, because the scan's worker runs no message loop and a
// single-threaded apartment must pump messages to serve calls into it. A
// thread that already lives in another apartment keeps it, and we use that one.
class ComApartment {
  public:
    ComApartment() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (hr == RPC_E_CHANGED_MODE) return;
        check(hr);
        owned_ = true;  // S_FALSE too: every successful call needs its CoUninitialize
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (owned_) CoUninitialize();
    }

  private:
    bool owned_ = false;
};

DISPID dispid_of(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    // The member's name makes "unknown name" readable to the user.
    if (FAILED(hr)) throw Failure(utf8_from_wide(name) + ": " + error_text(hr));
    return id;
}

// Automation servers report their own errors through EXCEPINFO; the HRESULT of
// Invoke then only says that they did.
void invoke(IDispatch* object, DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) {
    ExcepInfo info;
    UINT bad_argument = 0;
    const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                                      &info.e, &bad_argument);
    if (hr != DISP_E_EXCEPTION) {
        check(hr);
        return;
    }
    if (info.e.pfnDeferredFillIn != nullptr) info.e.pfnDeferredFillIn(&info.e);
    const UINT length = SysStringLen(info.e.bstrDescription);
    if (length != 0) throw Failure(utf8_from_wide({info.e.bstrDescription, length}));
    fail(static_cast<unsigned long>(info.e.scode != 0 ? info.e.scode : hr));
}

IDispatch* dispatch_in(const VARIANT& value) {
    if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) {
        fail(static_cast<unsigned long>(DISP_E_TYPEMISMATCH));
    }
    return value.pdispVal;
}

}  // namespace

namespace detail {

DriveCaption caption_from_variant(const VARIANT& value) {
    Variant direct;
    // Declared without const, but only reads its source.
    check(VariantCopyInd(&direct.v, const_cast<VARIANT*>(&value)));
    switch (direct.v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return {DriveCaption::Kind::Null, {}};
        case VT_BSTR:
            return {DriveCaption::Kind::Text,
                    utf8_from_wide({direct.v.bstrVal, SysStringLen(direct.v.bstrVal)})};
        default: {
            Variant text;
            check(VariantChangeType(&text.v, &direct.v, VARIANT_ALPHABOOL, VT_BSTR));
            return {DriveCaption::Kind::NotText,
                    utf8_from_wide({text.v.bstrVal, SysStringLen(text.v.bstrVal)})};
        }
    }
}

}  // namespace detail

std::optional<DriveCaption> first_optical_drive_caption() {
    // Declared first so that every COM object below is released before COM goes.
    const ComApartment apartment;

    ComPtr<IBindCtx> context;
    check(CreateBindCtx(0, context.out()));
    ComPtr<IMoniker> moniker;
    ULONG eaten = 0;
    check(MkParseDisplayName(context.get(), L"winmgmts:", &eaten, moniker.out()));
    ComPtr<IDispatch> services;
    check(moniker->BindToObject(context.get(), nullptr, IID_IDispatch, services.out_void()));

    Variant argument;
    argument.v.bstrVal = SysAllocString(L"Select * from Win32_CDROMDrive");
    if (argument.v.bstrVal == nullptr) fail(static_cast<unsigned long>(E_OUTOFMEMORY));
    argument.v.vt = VT_BSTR;
    DISPPARAMS query_params{&argument.v, nullptr, 1, 0};
    Variant drives;
    invoke(services.get(), dispid_of(services.get(), L"ExecQuery"), DISPATCH_METHOD, query_params,
           &drives.v);

    DISPPARAMS no_params{nullptr, nullptr, 0, 0};
    Variant enum_holder;
    invoke(dispatch_in(drives.v), DISPID_NEWENUM, DISPATCH_PROPERTYGET | DISPATCH_METHOD, no_params,
           &enum_holder.v);
    if ((enum_holder.v.vt != VT_UNKNOWN && enum_holder.v.vt != VT_DISPATCH) ||
        enum_holder.v.punkVal == nullptr) {
        fail(static_cast<unsigned long>(DISP_E_TYPEMISMATCH));
    }
    ComPtr<IEnumVARIANT> items;
    check(enum_holder.v.punkVal->QueryInterface(IID_IEnumVARIANT, items.out_void()));

    Variant item;
    ULONG fetched = 0;
    check(items->Next(1, &item.v, &fetched));
    if (fetched == 0) return std::nullopt;

    // A property get with the method bit as well, as scripting hosts send it and
    // as automation allows for callers that cannot tell the two apart: WMI's
    // objects are built for scripting hosts, and Wine's refuse the get alone.
    IDispatch* drive = dispatch_in(item.v);
    Variant caption;
    invoke(drive, dispid_of(drive, L"Caption"), DISPATCH_PROPERTYGET | DISPATCH_METHOD, no_params,
           &caption.v);
    return detail::caption_from_variant(caption.v);
}

DeviceHandle open_device(std::string_view windows_name) {
    const std::wstring name = detail::wide_from_utf8(windows_name);
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail(GetLastError());
    return DeviceHandle{reinterpret_cast<std::uintptr_t>(handle)};
}

bool device_io_control(DeviceHandle handle, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned) {
    // A DWORD of our own rather than a cast pointer: DWORD and std::uint32_t are
    // distinct types to the compiler even at equal size, and a synchronous call
    // needs somewhere to write the count even when the caller does not want it.
    DWORD returned = bytes_returned != nullptr ? *bytes_returned : 0;
    const BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(handle.value), control_code, in_buffer,
                                    in_size, out_buffer, out_size, &returned, nullptr);
    if (bytes_returned != nullptr) *bytes_returned = returned;
    return ok != FALSE;
}

void close_device(DeviceHandle handle) {
    if (!CloseHandle(reinterpret_cast<HANDLE>(handle.value))) fail(GetLastError());
}

}  // namespace velmora::windows_io
