#pragma once

// The platform seam of a scan: the WMI query and the device calls the probe
// makes, and nothing more. One implementation per platform, chosen by the
// build (windows_io_win.cpp, windows_io_linux.cpp); test suites link a
// scriptable fake in its place. No platform type appears here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "databases/failure.h"

namespace velmora::windows_io {

// An open device, as the backend's own opaque value.
struct DeviceHandle {
    std::uintptr_t value = 0;
};

// The `Caption` of the first optical drive, as the platform reports it.
struct DriveCaption {
    enum class Kind {
        Text,     // `text` holds the caption, UTF-8, unchanged
        Null,     // the property holds no value
        NotText,  // a value of another kind; `text` holds its text form
    };
    Kind kind = Kind::Null;
    std::string text;
};

// The first optical drive's caption, or nothing when the platform lists no
// optical drive. Throws Failure with the platform's error text when the query
// itself fails.
std::optional<DriveCaption> first_optical_drive_caption();

// Opens a device by its Windows name ("\\.\CDROM0") for reading and writing,
// shared for reading and writing. Throws Failure with the platform's error text.
DeviceHandle open_device(std::string_view windows_name);

// One synchronous device-control request with the arguments of DeviceIoControl.
// False when the platform reports that the request failed.
bool device_io_control(DeviceHandle handle, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned);

// Closes the device. Throws Failure with the platform's error text when the
// platform refuses; the handle counts as closed either way.
void close_device(DeviceHandle handle);

}  // namespace velmora::windows_io
