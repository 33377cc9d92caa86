#pragma once

// A system library opened when it is first needed instead of when the program starts, so that
// a bridge that never needs it never maps it, nor the libraries it brings along.

#include <optional>
#include <string>
#include <utility>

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

// Fills a table of calls from one library: points each function at its symbol in turn and
// keeps the first failure, after which the rest are left alone.
class SymbolLookup {
 public:
  explicit SymbolLookup(const SharedLibrary& library) : library_(library) {}

  template <class Function>
  void operator()(const char* name, Function& function) {
    if (failure_) return;
    if (auto found = library_.find(name, function); !found) failure_ = std::move(found.error());
  }

  // The loader's text for the first symbol that was missing; nothing when all were found.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  const SharedLibrary& library_;
  std::optional<std::string> failure_;
};

}  // namespace mevaro
