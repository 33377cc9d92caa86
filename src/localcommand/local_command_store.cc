#include "localcommand/local_command_store.h"

#include "platform/text.h"

namespace mevaro {

BridgeLocalCommandConfiguration BridgeLocalCommandStore::configuration() const {
  const UserDefaults::Snapshot defaults = defaults_.snapshot();
  BridgeLocalCommandConfiguration configuration;
  configuration.executablePath = defaults.string(executablePathKey).value_or("");
  configuration.arguments = defaults.stringArray(argumentsKey).value_or(std::vector<std::string>{});
  // Only an integral number counts: a string "60", a boolean or 60.5 read as missing.
  configuration.timeoutSeconds = BridgeLocalCommandConfiguration::timeoutRange.clamped(
      defaults.integer(timeoutSecondsKey)
          .value_or(BridgeLocalCommandConfiguration::defaultTimeoutSeconds));
  configuration.isEnabled = defaults.boolean(enabledKey).value_or(false);
  return configuration;
}

void BridgeLocalCommandStore::save(const BridgeLocalCommandConfiguration& configuration) {
  // A failed write leaves the domain as it was; the settings window has nothing better to
  // offer the user than the values it still shows, so the failure goes no further.
  (void)defaults_.set(executablePathKey,
                      text::trimWhitespaceAndNewlines(configuration.executablePath));
  (void)defaults_.set(argumentsKey, configuration.arguments);
  (void)defaults_.set(timeoutSecondsKey, configuration.timeoutSeconds);
  (void)defaults_.set(enabledKey, configuration.isEnabled);
}

}  // namespace mevaro
