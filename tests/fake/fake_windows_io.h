#pragma once

// A scriptable stand-in for the platform seam (probe/windows_io.h). Link
// velmora_fake_windows_io in place of velmora_windows_io; set a Script with
// reset() before a scan, read what the scan did with calls() afterwards.
// Every function is safe to call from any thread while a scan runs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/windows_io.h"

namespace velmora::fake_io {

// The answer to one pass-through request, in the order the requests come.
struct Answer {
    bool ok = true;                // what device_io_control returns
    std::uint8_t scsi_status = 0;  // written into the header's ScsiStatus
    // Written into the data area (from byte 56 on). Status and data are
    // written even when `ok` is false, so a caller that looks at them then is
    // caught.
    std::vector<std::uint8_t> data;
    // When set, the request throws Failure with this text instead of answering.
    std::optional<std::string> throw_text;
};

struct Script {
    bool drive_present = true;
    windows_io::DriveCaption caption{windows_io::DriveCaption::Kind::Text, "FAKE DVD-RW"};
    std::optional<std::string> caption_failure;  // the caption query throws this
    std::optional<std::string> open_failure;     // open_device throws this
    std::vector<Answer> answers;                 // requests beyond the list return false, untouched
    bool lock_ok = true;
    bool dismount_ok = true;
    bool unlock_ok = true;
    std::optional<std::string> close_failure;  // close_device throws this (and still closes)
    // Each pass-through request waits in device_io_control until release().
    bool hold_pass_through = false;
};

enum class Function { Caption, Open, Control, Close };

struct Call {
    Function function;
    std::string device_name;         // Open: the name asked for
    std::uint32_t control_code = 0;  // Control
    std::vector<std::uint8_t> sent;  // Control: the in-buffer as it was sent
    std::uintptr_t handle = 0;       // Open: the handle given; Control, Close: the handle used
};

// Drops every recorded call and open handle and installs `script`. A request
// still held from before returns false at once; let its scan finish first.
void reset(Script script = {});

std::vector<Call> calls();

// The calls of one kind, or the control requests with one code.
std::vector<Call> calls_of(Function function);
std::vector<Call> controls_with(std::uint32_t control_code);

// Handles opened and not yet closed.
int open_handles();

// Closes of a handle that was not open (a double close, or a stray handle).
int stray_closes();

// Blocks until a pass-through request is being held, up to `timeout`.
bool wait_until_held(std::chrono::milliseconds timeout);

// Lets every held request, and every later one, answer.
void release();

}  // namespace velmora::fake_io
