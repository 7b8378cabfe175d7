#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fuzzing {

/// Takes bytes off the front of a fuzz input; past the end every read gives zeros, and
/// exhausted() tells the target to stop.
class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> input) : input_(input) {}

  bool exhausted() const { return at_ >= input_.size(); }
  std::size_t left() const { return exhausted() ? 0 : input_.size() - at_; }

  std::uint8_t byte() { return exhausted() ? 0 : input_[at_++]; }
  std::uint16_t u16() {
    const std::uint8_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
  }
  std::uint32_t u32() {
    const std::uint16_t low = u16();
    return static_cast<std::uint32_t>(low) | static_cast<std::uint32_t>(u16()) << 16;
  }
  /// Up to `count` bytes as text.
  std::string_view text(std::size_t count) {
    const std::size_t n = count < left() ? count : left();
    const std::string_view out(reinterpret_cast<const char*>(input_.data() + at_), n);
    at_ += n;
    return out;
  }
  std::string_view rest() { return text(left()); }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
};

}  // namespace fuzzing
