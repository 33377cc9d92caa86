#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mevaro::testing {

// Sets or unsets environment variables for the life of the object and restores the earlier
// values afterwards. Not for use while other threads read the environment.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // `value` nothing means unset.
  ScopedEnv& set(const std::string& name, std::optional<std::string> value);
  ScopedEnv& unset(const std::string& name) { return set(name, std::nullopt); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace mevaro::testing
