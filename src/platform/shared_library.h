#pragma once

// A system library opened when it is first needed instead of when the program starts, so that
// a bridge that never needs it never maps it, nor the libraries it brings along.

#include <string>

#include "platform/result.h"

namespace mevaro {

class SharedLibrary {
 public:
  // Opens `soname` (for example "libcurl.so.4") with every symbol bound at once and kept to
  // itself (RTLD_NOW | RTLD_LOCAL). The library stays loaded for the life of the process, so
  // the handle needs no closing and copies are free. Failure: the loader's text (dlerror()).
  // Any thread.
  [[nodiscard]] static Result<SharedLibrary, std::string> open(const char* soname);

  // Points `function` at the library's symbol `name`. Failure: the loader's text.
  template <class Function>
  [[nodiscard]] Result<void, std::string> find(const char* name, Function& function) const {
    auto address = symbol(name);
    if (!address) return makeUnexpected(std::move(address.error()));
    function = reinterpret_cast<Function>(*address);
    return {};
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  Result<void*, std::string> symbol(const char* name) const;

  void* handle_;
};

}  // namespace mevaro
