// Placeholder until the catalog lookup lands: English with substitution.
#include "platform/localization.h"

#include <cstddef>
#include <vector>

namespace mevaro {

namespace {

std::string substitute(std::string_view format, std::initializer_list<std::string_view> args) {
  std::vector<std::string_view> values(args);
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{') {
      const std::size_t close = format.find('}', i);
      if (close != std::string_view::npos && close > i + 1) {
        std::size_t index = 0;
        bool digits = true;
        for (std::size_t j = i + 1; j < close; ++j) {
          if (format[j] < '0' || format[j] > '9') digits = false;
          else index = index * 10 + static_cast<std::size_t>(format[j] - '0');
        }
        if (digits && index >= 1 && index <= values.size()) {
          out.append(values[index - 1]);
          i = close;
          continue;
        }
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

}  // namespace

std::string translate(std::string_view english, std::string_view,
                      std::initializer_list<std::string_view> arguments) {
  return substitute(english, arguments);
}

std::string localized(std::string_view english, std::initializer_list<std::string_view> arguments) {
  return substitute(english, arguments);
}

}  // namespace mevaro
