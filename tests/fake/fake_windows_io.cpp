/*
 * Implements the platform I/O functions against one shared, scripted state guarded by a single
 * mutex. Each call is appended to a log before anything else, opens hand out increasing handles
 * that stay tracked until closed, and control requests answer from the script, each pass-through
 * taking the next Answer in order. The fake_io functions install a script, read snapshots of the
 * log and counters, and coordinate with held pass-throughs through the condition variable: a held
 * request waits until release(), or until reset() bumps the generation.
 */
#include "tests/fake/fake_windows_io.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

namespace velmora {

namespace {

// The fake's whole state behind one lock; the scan's thread and the test's
// thread both reach it.
struct State {
    // Guards every other field; each function takes it for its whole body.
    std::mutex mutex;
    // Notified by reset(), release() and each request that starts being held.
    std::condition_variable changed;
    fake_io::Script script;
    std::vector<fake_io::Call> calls;
    // Handles given out and not yet closed; a control request on any other handle fails.
    std::set<std::uintptr_t> open;
    // Restarts at 1 on reset(), so handle values repeat across scripts.
    std::uintptr_t next_handle = 1;
    // Index into script.answers for the next pass-through request.
    std::size_t pass_throughs = 0;
    int stray_closes = 0;
    // Left alone by reset(): each held request decrements it itself when it wakes.
    int held = 0;
    // Stays true until reset(), so later pass-throughs are not held at all.
    bool released = false;
    unsigned generation = 0;  // bumped by reset(), so a stale held request lets go

    // Torn down at exit, after the last scan's worker has been waited for.
    // Qt's wait is invisible to ThreadSanitizer; taking the lock once more
    // orders that worker's last call before the teardown where it can see it.
    ~State() { std::lock_guard lock(mutex); }
};

// A function-local static, built on first use with thread-safe initialisation.
State& state() {
    static State instance;
    return instance;
}

// Header fields the fake writes back; kept here so the fake does not lean on
// the probe code it tests.
constexpr std::size_t SCSI_STATUS_OFFSET = 2;
constexpr std::size_t DATA_AREA_OFFSET = 56;
constexpr std::uint32_t PASS_THROUGH_CODE = 0x4D004;
constexpr std::uint32_t LOCK_CODE = 0x90018;
constexpr std::uint32_t DISMOUNT_CODE = 0x90020;
constexpr std::uint32_t UNLOCK_CODE = 0x9001C;

}  // namespace

namespace fake_io {

// Bumping generation and notifying wakes requests held under the old script, which then return
// false without taking an answer.
void reset(Script script) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.script = std::move(script);
    s.calls.clear();
    s.open.clear();
    s.next_handle = 1;
    s.pass_throughs = 0;
    s.stray_closes = 0;
    s.released = false;
    ++s.generation;
    s.changed.notify_all();
}

// Returns a copy, so callers can inspect it while a scan keeps appending.
std::vector<Call> calls() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

std::vector<Call> calls_of(Function function) {
    std::vector<Call> found;
    for (auto& call : calls()) {
        if (call.function == function) {
            found.push_back(std::move(call));
        }
    }
    return found;
}

std::vector<Call> controls_with(std::uint32_t control_code) {
    std::vector<Call> found;
    for (auto& call : calls_of(Function::Control)) {
        if (call.control_code == control_code) {
            found.push_back(std::move(call));
        }
    }
    return found;
}

int open_handles() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.open.size());
}

int stray_closes() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.stray_closes;
}

// Returns false if no request was held within the timeout.
bool wait_until_held(std::chrono::milliseconds timeout) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.held > 0; });
}

void release() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.released = true;
    s.changed.notify_all();
}

}  // namespace fake_io

namespace windows_io {

// The call is logged before the checks, so a failing caption query still shows up; caption_failure
// wins over drive_present.
std::optional<DriveCaption> first_optical_drive_caption() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back({fake_io::Function::Caption, {}, 0, {}, 0});
    if (s.script.caption_failure) {
        throw Failure(*s.script.caption_failure);
    }
    if (!s.script.drive_present) {
        return std::nullopt;
    }
    return s.script.caption;
}

// A failed open is logged with handle 0 and adds nothing to the open set.
DeviceHandle open_device(std::string_view windows_name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    fake_io::Call call{fake_io::Function::Open, std::string(windows_name), 0, {}, 0};
    if (s.script.open_failure) {
        s.calls.push_back(std::move(call));
        throw Failure(*s.script.open_failure);
    }
    call.handle = s.next_handle++;
    s.open.insert(call.handle);
    s.calls.push_back(std::move(call));
    return DeviceHandle{s.calls.back().handle};
}

// The call, with a copy of the in-buffer, is logged before any check, so requests on unknown
// handles are recorded too.
bool device_io_control(DeviceHandle handle, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    fake_io::Call call{fake_io::Function::Control, {}, control_code, {}, handle.value};
    if (in_buffer != nullptr) {
        const auto* in = static_cast<const std::uint8_t*>(in_buffer);
        call.sent.assign(in, in + in_size);
    }
    s.calls.push_back(std::move(call));
    if (!s.open.contains(handle.value)) {
        return false;
    }

    // Lock, dismount and unlock just report their script flag; any other code except pass-through
    // fails.
    switch (control_code) {
        case LOCK_CODE:
            return s.script.lock_ok;
        case DISMOUNT_CODE:
            return s.script.dismount_ok;
        case UNLOCK_CODE:
            return s.script.unlock_ok;
        case PASS_THROUGH_CODE:
            break;
        default:
            return false;
    }

    // The wait releases the mutex, so the test thread can call release() or reset(); the captured
    // generation tells the two apart.
    if (s.script.hold_pass_through) {
        const unsigned generation = s.generation;
        ++s.held;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return s.released || s.generation != generation; });
        --s.held;
        if (s.generation != generation) {
            return false;
        }
    }

    // The index is taken even when the answer throws; with two answers, a third request gets index
    // 2 and returns false, leaving the buffer untouched.
    const std::size_t index = s.pass_throughs++;
    if (index >= s.script.answers.size()) {
        return false;
    }
    const fake_io::Answer answer = s.script.answers[index];
    if (answer.throw_text) {
        throw Failure(*answer.throw_text);
    }
    auto* out = static_cast<std::uint8_t*>(out_buffer);
    // The status byte needs out_size of at least 3.
    if (out != nullptr && out_size > SCSI_STATUS_OFFSET) {
        out[SCSI_STATUS_OFFSET] = answer.scsi_status;
    }
    // Data is cut to the room after the offset: out_size 60 leaves 4 bytes, so at most 4 are
    // copied.
    if (out != nullptr && out_size > DATA_AREA_OFFSET && !answer.data.empty()) {
        const std::size_t room = out_size - DATA_AREA_OFFSET;
        std::memcpy(out + DATA_AREA_OFFSET, answer.data.data(), std::min(room, answer.data.size()));
    }
    if (bytes_returned != nullptr) {
        *bytes_returned = out_size;
    }
    // Status and data were written before this, even when ok is false.
    return answer.ok;
}

// The handle is dropped before close_failure is thrown, so a failing close still closes; closing
// an unknown handle counts as a stray close.
void close_device(DeviceHandle handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back({fake_io::Function::Close, {}, 0, {}, handle.value});
    if (s.open.erase(handle.value) == 0) {
        ++s.stray_closes;
    }
    if (s.script.close_failure) {
        throw Failure(*s.script.close_failure);
    }
}

}  // namespace windows_io

}  // namespace velmora
