#include "model/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/iso8601_date.h"
#include "platform/localization.h"
#include "platform/paths.h"
#include "platform/private_directory.h"
#include "platform/process_start_time.h"
#include "platform/uuid.h"

namespace mevaro {

namespace {

using nlohmann::json;

json encodeSummary(const BridgeUpdateSummary& summary) {
  json object = json::object();
  object["automaticChecks"] = summary.automaticChecks;
  if (summary.lastCheck) object["lastCheck"] = formatISO8601Date(*summary.lastCheck);
  if (summary.availableVersion) object["availableVersion"] = *summary.availableVersion;
  if (summary.requiredSystemVersion) {
    object["requiredSystemVersion"] = *summary.requiredSystemVersion;
  }
  return object;
}

}  // namespace

std::string BridgeDescriptor::encoded() const {
  // json objects keep their members in a std::map, which gives the sorted order.
  json object = json::object();
  object["schemaVersion"] = schemaVersion;
  object["port"] = port;
  object["token"] = token;
  object["bridgeVersion"] = bridgeVersion;
  object["processIdentifier"] = processIdentifier;
  object["startedAt"] = formatISO8601Date(startedAt);
  object["availableTools"] = json::array();
  for (const auto& tool : availableTools) object["availableTools"].push_back(tool);
  if (updates) object["updates"] = encodeSummary(*updates);
  if (processStartedAt) object["processStartedAt"] = formatISO8601Date(*processStartedAt);
  return object.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string BridgeDescriptorError::errorDescription() const {
  switch (kind) {
    case Kind::containerUnavailable:
      return localized(MEVARO_TEXT("The folder shared with Mevaro could not be found."));
    case Kind::writeFailed:
      if (!code) return localized(MEVARO_TEXT("The file bridge.json could not be written."));
      return localized(MEVARO_TEXT("The file bridge.json could not be written: {1}"),
                       {code.message()});
    case Kind::containerOwnedByAnotherUser:
      return localized(
          MEVARO_TEXT("The folder {1} belongs to another user, so the bridge does not write into "
                      "it."),
          {directory.string()});
  }
  return {};
}

std::string errorDescription(const BridgeDescriptorSaveError& error) {
  if (const auto* own = std::get_if<BridgeDescriptorError>(&error)) {
    return own->errorDescription();
  }
  return std::get<std::error_code>(error).message();
}

std::optional<std::filesystem::path> BridgeDescriptorStore::defaultFileURL() {
  const std::filesystem::path container = paths::containerDirectory();
  if (container.empty() || !container.is_absolute()) return std::nullopt;
  return container / "bridge.json";
}

Result<void, BridgeDescriptorSaveError> BridgeDescriptorStore::save(
    const BridgeDescriptor& descriptor) const {
  if (!fileURL_) {
    return makeUnexpected(BridgeDescriptorError::containerUnavailable());
  }
  const std::filesystem::path directory = fileURL_->parent_path();
  // Another user who could write into the container could replace bridge.json with one
  // naming their own port and token, and the Mevaro app would send them its transcripts.
  if (auto secured = securePrivateDirectory(directory); !secured) {
    if (secured.error().kind == PrivateDirectoryError::Kind::ownedByAnotherUser) {
      return makeUnexpected(BridgeDescriptorError::containerOwnedByAnotherUser(directory));
    }
    return makeUnexpected(BridgeDescriptorSaveError(secured.error().code));
  }

  // Created with exactly 0600 and renamed into place: the token is never in a file others
  // could read, and a reader never sees a partial descriptor. Not synced: the file describes
  // this process, which a crash of the system ends too, and the next start writes it anew;
  // a sync would hold up the start (and every rewrite) while other programs write to disk.
  auto written = replaceFileAtomically(*fileURL_, descriptor.encoded(), 0600, Durability::unsynced);
  if (!written) return makeUnexpected(BridgeDescriptorError::writeFailed(written.error()));
  return {};
}

void BridgeDescriptorStore::remove() const {
  if (!fileURL_) return;
  // A container of another user was never written into; what is there is theirs.
  struct stat container {};
  if (::stat(fileURL_->parent_path().c_str(), &container) != 0 || container.st_uid != ::geteuid()) {
    return;
  }
  ::unlink(fileURL_->c_str());
}

std::optional<std::chrono::system_clock::time_point> BridgeDescriptorStore::processStartTime(
    pid_t pid) {
  return mevaro::processStartTime(pid);
}

}  // namespace mevaro
