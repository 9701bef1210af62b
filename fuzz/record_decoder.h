#pragma once

// A byte format that turns every fuzz input into JSON values, so that the
// fuzzer spends its time on the records' contents instead of on JSON syntax.
// Each value is a tag byte (taken modulo the number of kinds) and its payload;
// a short input simply ends in nulls and empty texts.

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::fuzz {

class RecordDecoder {
  public:
    explicit RecordDecoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t byte();
    std::string text();
    boost::json::value value(int depth = 0);

  private:
    std::uint64_t fixed(std::size_t width);

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The inverse of RecordDecoder, for turning known records into seeds.
class RecordEncoder {
  public:
    void byte(std::uint8_t b) { out_.push_back(b); }
    void text(std::string_view s);
    void value(const boost::json::value& v);

    const std::vector<std::uint8_t>& bytes() const { return out_; }

  private:
    void fixed(std::uint64_t v, std::size_t width);

    std::vector<std::uint8_t> out_;
};

}  // namespace velmora::fuzz
