#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace testkit {

inline bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
inline bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }

// The tokens of an ARB program's text. Space and comments stand between any two tokens, and every refusal is a
// std::invalid_argument that quotes the text where it stopped.
class ArbScanner {
 public:
  explicit ArbScanner(std::string_view text) : rest_(text) {}

  [[noreturn]] void refuse(const std::string& what) const {
    throw std::invalid_argument(what + " before \"" + std::string(rest_.substr(0, 40)) + '"');
  }

  // Zero at the end.
  char peek() {
    rest_.remove_prefix(spaceAt(0));
    return rest_.empty() ? '\0' : rest_[0];
  }

  // Whether the text comes next, as tokens: each name in it whole, each mark alone, and space or a comment between
  // any two but the two points of "..".
  bool startsWith(std::string_view text) { return peek() && spelling(text).has_value(); }

  bool accept(std::string_view text) {
    const std::optional<std::size_t> length = peek() ? spelling(text) : std::nullopt;
    if (length) rest_.remove_prefix(*length);
    return length.has_value();
  }

  // The text just as it stands, and not the start of a longer name.
  bool acceptExactly(std::string_view text) {
    if (!peek() || !rest_.starts_with(text)) return false;
    if (text.size() < rest_.size() && isNameCharacter(rest_[text.size()])) return false;
    rest_.remove_prefix(text.size());
    return true;
  }

  void expect(std::string_view text) {
    if (!accept(text)) refuse("expected " + std::string(text));
  }

  std::string word() {
    peek();
    const std::string result(rest_.begin(), std::ranges::find_if_not(rest_, isNameCharacter));
    if (result.empty()) refuse("expected a name");
    rest_.remove_prefix(result.size());
    return result;
  }

  bool startsWithNumber() {
    const char c = peek();
    return isDigit(c) || c == '.' || c == '-' || c == '+';
  }

  u32 integer() {
    peek();
    u32 value = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
    if (end == rest_.data()) refuse("expected a number");
    if (error != std::errc{} || (end != rest_.data() + rest_.size() && isNameCharacter(*end))) {
      refuse("a number that is not an index");
    }
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return value;
  }

  // A sign, digits with or without a point, and an exponent. A point between digits and a letter other than the
  // exponent's starts a component: "2.x" is 2 and its x.
  float real() {
    const bool isNegative = !accept("+") && accept("-");
    peek();
    const std::size_t mantissa = digitsAt(0);
    const bool startsComponent = mantissa > 0 && mantissa + 1 < rest_.size() && isNameCharacter(rest_[mantissa + 1]) &&
                                 !isDigit(rest_[mantissa + 1]) &&
                                 std::tolower(static_cast<unsigned char>(rest_[mantissa + 1])) != 'e';
    const bool hasPoint = mantissa < rest_.size() && rest_[mantissa] == '.' && !startsComponent;
    std::size_t length = hasPoint ? digitsAt(mantissa + 1) : mantissa;
    if (length == (hasPoint ? 1u : 0u)) refuse("expected a number");
    if (length < rest_.size() && (rest_[length] == 'e' || rest_[length] == 'E')) {
      const std::size_t sign = length + 1 < rest_.size() && (rest_[length + 1] == '+' || rest_[length + 1] == '-');
      const std::size_t end = digitsAt(length + 1 + sign);
      if (end == length + 1 + sign) refuse("expected the digits of an exponent");
      length = end;
    }
    float value = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + length, value);
    if (error != std::errc{} || end != rest_.data() + length) refuse("a number beyond the range of a float");
    rest_.remove_prefix(length);
    return isNegative ? -value : value;
  }

 private:
  std::size_t spaceAt(std::size_t place) const {
    while (place < rest_.size() && (std::isspace(static_cast<unsigned char>(rest_[place])) || rest_[place] == '#')) {
      place = rest_[place] == '#' ? std::min(rest_.find('\n', place), rest_.size()) : place + 1;
    }
    return place;
  }

  // How much of what follows spells the text, if it does.
  std::optional<std::size_t> spelling(std::string_view text) const {
    std::size_t at = 0;
    for (std::size_t place = 0; place < text.size();) {
      const bool isName = isNameCharacter(text[place]);
      const std::size_t length =
          isName ? std::ranges::find_if_not(text.substr(place), isNameCharacter) - text.substr(place).begin() : 1;
      if (place && !(text[place] == '.' && text[place - 1] == '.')) at = spaceAt(at);
      if (rest_.substr(at, length) != text.substr(place, length)) return std::nullopt;
      at += length;
      if (isName && at < rest_.size() && isNameCharacter(rest_[at])) return std::nullopt;
      place += length;
    }
    return at;
  }

  std::size_t digitsAt(std::size_t place) const {
    while (place < rest_.size() && isDigit(rest_[place])) ++place;
    return place;
  }

  std::string_view rest_;
};

}  // namespace testkit
