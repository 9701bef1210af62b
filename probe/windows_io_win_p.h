#pragma once

// Helpers of the Windows backend, shared with its tests only. Windows types
// are fine here: nothing outside the backend and tests/windows includes this.

#include <windows.h>

#include <oaidl.h>

#include <string>
#include <string_view>

#include "probe/windows_io.h"

namespace velmora::windows_io::detail {

std::string utf8_from_wide(std::wstring_view text);

// Throws Failure on bytes that are not UTF-8 and on an embedded NUL: a mangled
// device name must not open some other device.
std::wstring wide_from_utf8(std::string_view text);

// The system's own description of a Win32 error or an HRESULT, in UTF-8 and
// without the trailing line end, followed by the code. Never empty.
std::string error_text(unsigned long code);

// The caption as the probe expects it from whatever WMI put in the property.
// Throws Failure when a value of another kind has no text form.
DriveCaption caption_from_variant(const VARIANT& value);

}  // namespace velmora::windows_io::detail
