#pragma once

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace launcher::updater {

// Text that must not outlive its use (a password): wiped when it goes away, never copied.
class SecretText {
 public:
  SecretText() = default;
  // Reserves its final size (and more than fits inside the string object) first, so the text
  // stays in one heap buffer: no copy is left behind by a reallocation or a move.
  explicit SecretText(std::string_view text) {
    text_.reserve(std::max<std::size_t>(text.size() + 1, MIN_HEAP_CAPACITY));
    text_.assign(text);
  }
  SecretText(SecretText&& other) noexcept { text_.swap(other.text_); }
  SecretText& operator=(SecretText&&) = delete;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { explicit_bzero(text_.data(), text_.capacity()); }

  std::string_view view() const { return text_; }
  // Appends within the reserved room, so the text never moves.
  void append_newline() {
    if (text_.size() < text_.capacity()) text_.push_back('\n');
  }

 private:
  static constexpr std::size_t MIN_HEAP_CAPACITY = 64;
  std::string text_;
};

}  // namespace launcher::updater
