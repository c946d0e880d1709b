#pragma once
// Error kinds shared by the whole client. Each carries only its message text.

#include <stdexcept>
#include <string>

namespace core {

// Data that a step needs is missing or malformed (a sample field, a gate, a
// checkpoint member). Detectors raise it; the sampling loop treats it like a
// lost connection.
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input from a file or a command line that cannot be taken at all.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace core
