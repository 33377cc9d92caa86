#pragma once

// Persistence of the local command settings in a user-defaults domain.

#include <string_view>
#include <utility>

#include "localcommand/local_command_configuration.h"
#include "platform/user_defaults.h"

namespace mevaro {

class BridgeLocalCommandStore {
 public:
  static constexpr std::string_view executablePathKey = "BridgeLocalCommandExecutablePath";
  static constexpr std::string_view argumentsKey = "BridgeLocalCommandArguments";
  static constexpr std::string_view timeoutSecondsKey = "BridgeLocalCommandTimeoutSeconds";
  static constexpr std::string_view enabledKey = "BridgeLocalCommandEnabled";

  // The application passes UserDefaults::standard(), the bridge's own domain.
  explicit BridgeLocalCommandStore(UserDefaults defaults) : defaults_(std::move(defaults)) {}

  const UserDefaults& defaults() const { return defaults_; }

  // Reads the four keys afresh on every call, from one read of the domain (nothing is
  // cached). A missing key, or one that holds another type, reads as: empty path, no
  // arguments, defaultTimeoutSeconds, turned off. The timeout counts only when stored as an
  // integral number, and is clamped into timeoutRange. Safe to call from any thread; a read
  // racing a save may see a mix of old and new keys (save() writes them one by one).
  BridgeLocalCommandConfiguration configuration() const;

  // Writes, in order: the path trimmed of white space and line breaks at both ends, the
  // arguments, the timeout as given (not clamped again), the enabled flag. Failures to write
  // are not reported.
  void save(const BridgeLocalCommandConfiguration& configuration);

 private:
  UserDefaults defaults_;
};

}  // namespace mevaro
