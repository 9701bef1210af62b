#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// The one failure type of the project. Its text is what the user reads after
// "Критическая ошибка выполнения: ", so it carries the plain description only.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace velmora
