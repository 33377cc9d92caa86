#include "localcommand/local_command_store.h"

#include <cstdint>
#include <limits>

#include "platform/text.h"

namespace mevaro {

namespace {

// Only an integral number counts: a string "60", a boolean or 60.5 read as missing. A
// number too large for 64 bits is still a number of seconds, and far above the range.
std::int64_t storedTimeout(const UserDefaults& defaults) {
  const auto value = defaults.object(BridgeLocalCommandStore::timeoutSecondsKey);
  if (!value) return BridgeLocalCommandConfiguration::defaultTimeoutSeconds;
  if (value->is_number_unsigned()) {
    const auto seconds = value->get<std::uint64_t>();
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return seconds > largest ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(seconds);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return BridgeLocalCommandConfiguration::defaultTimeoutSeconds;
}

}  // namespace

BridgeLocalCommandConfiguration BridgeLocalCommandStore::configuration() const {
  BridgeLocalCommandConfiguration configuration;
  configuration.executablePath = defaults_.string(executablePathKey).value_or("");
  configuration.arguments =
      defaults_.stringArray(argumentsKey).value_or(std::vector<std::string>{});
  configuration.timeoutSeconds =
      BridgeLocalCommandConfiguration::timeoutRange.clamped(storedTimeout(defaults_));
  configuration.isEnabled = defaults_.boolean(enabledKey).value_or(false);
  return configuration;
}

void BridgeLocalCommandStore::save(const BridgeLocalCommandConfiguration& configuration) {
  // A failed write leaves the domain as it was; the settings window has nothing better to
  // offer the user than the values it still shows, so the failure goes no further.
  defaults_.set(executablePathKey, text::trimWhitespaceAndNewlines(configuration.executablePath));
  defaults_.set(argumentsKey, configuration.arguments);
  defaults_.set(timeoutSecondsKey, configuration.timeoutSeconds);
  defaults_.set(enabledKey, configuration.isEnabled);
}

}  // namespace mevaro
