/*
 * Turns the calls that fake_io recorded into short words, so a test can compare a whole call
 * sequence in one assertion. It also builds byte buffers for scripting answers and for expected
 * requests. call_sequence walks fake_io::calls() in the order they were recorded. hex_bytes and
 * data_area build bytes, and TARGET is the device name the tests expect to be opened.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fake/fake_windows_io.h"

namespace velmora::test {

// What the fake saw, one short word per call, so that a whole sequence
// compares in one assertion.
inline std::vector<std::string> call_sequence() {
    std::vector<std::string> words;
    for (const auto& call : fake_io::calls()) {
        switch (call.function) {
            case fake_io::Function::Caption:
                words.push_back("caption");
                break;
            case fake_io::Function::Open:
                words.push_back("open " + call.device_name);
                break;
            case fake_io::Function::Close:
                words.push_back("close");
                break;
            case fake_io::Function::Control:
                // Only the four control codes below get a word. Any other code shows as "control "
                // plus its decimal value, so an unexpected request still shows up in the sequence.
                switch (call.control_code) {
                    case 0x90018:
                        words.push_back("lock");
                        break;
                    case 0x90020:
                        words.push_back("dismount");
                        break;
                    case 0x9001C:
                        words.push_back("unlock");
                        break;
                    case 0x4D004:
                        words.push_back("pass");
                        break;
                    default:
                        words.push_back("control " + std::to_string(call.control_code));
                }
                break;
        }
    }
    return words;
}

// "38 00 0A" as bytes.
inline std::vector<std::uint8_t> hex_bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in{std::string(text)};
    unsigned value = 0;
    // Reading stops at the first token that is not hex and keeps the bytes read before it. A value
    // above 0xFF keeps only its low byte, so "1FF" gives 0xFF.
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// A 100-byte data area, zero but for `bytes` from `position` on.
inline std::vector<std::uint8_t> data_area(std::size_t position, std::vector<std::uint8_t> bytes) {
    std::vector<std::uint8_t> area(100, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // at() throws std::out_of_range when position plus the byte count passes 100. For example,
        // data_area(10, {98, 5, 99}) sets bytes 10 to 12.
        area.at(position + i) = bytes[i];
    }
    return area;
}

inline const std::string TARGET = "\\\\.\\CDROM0";

}  // namespace velmora::test
