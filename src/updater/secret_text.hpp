#pragma once

#include <string.h>

#include <string>
#include <string_view>

namespace launcher::updater {

// Text that must not outlive its use (a password): wiped when it goes away, never copied.
class SecretText {
 public:
  SecretText() = default;
  // Reserves its final size first so no copy of the text is left in a freed buffer.
  explicit SecretText(std::string_view text) {
    text_.reserve(text.size() + 1);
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
  std::string text_;
};

}  // namespace launcher::updater
