#include "probe/atip_code.h"

#include <cstddef>

namespace velmora {

namespace {

constexpr std::uint8_t kLeadInMinutesLow = 97;
constexpr std::uint8_t kLeadInMinutesHigh = 98;
constexpr std::uint8_t kSecondsPerMinute = 60;
constexpr std::uint8_t kFramesPerSecond = 75;

}  // namespace

std::optional<std::string> find_atip_code(std::span<const std::uint8_t> data, RequestKind request) {
    // The last four bytes are never taken as minutes, although two would be
    // enough to follow them: codes already stored were formed this way, and a
    // wider window could name a different disc for the same answer.
    if (data.size() <= 4) {
        return std::nullopt;
    }
    const std::size_t last = data.size() - 5;
    for (std::size_t p = 0; p <= last; ++p) {
        const std::uint8_t minutes = data[p];
        if (minutes != kLeadInMinutesLow && minutes != kLeadInMinutesHigh) {
            continue;
        }
        const std::uint8_t seconds = data[p + 1];
        if (seconds >= kSecondsPerMinute) {
            continue;
        }
        if (request == RequestKind::ReadDiscInformation) {
            // This answer carries no trustworthy frames, so its codes always
            // name frame 01, the form the disc database is keyed by.
            return std::to_string(minutes) + "m" + std::to_string(seconds) + "s01f";
        }
        const std::uint8_t frames = data[p + 2];
        if (frames >= kFramesPerSecond) {
            continue;
        }
        return std::to_string(minutes) + "m" + std::to_string(seconds) + "s" +
               std::to_string(frames) + "f";
    }
    return std::nullopt;
}

}  // namespace velmora
