#include "bridge/connection_manager.h"

#include <algorithm>
#include <utility>

namespace mevaro {

void BridgeConnectionManager::add(std::shared_ptr<BridgeConnection> connection) {
  const Id id = connection->id();
  open_.emplace(id, std::move(connection));
}

std::shared_ptr<BridgeConnection> BridgeConnectionManager::find(Id id) const {
  const auto it = open_.find(id);
  return it == open_.end() ? nullptr : it->second;
}

void BridgeConnectionManager::close(Id id) {
  // A copy: closing reaches closed(), which drops the table's reference.
  if (const std::shared_ptr<BridgeConnection> connection = find(id)) connection->close();
}

void BridgeConnectionManager::closeAll() {
  // A copy of the table, since each close removes its entry.
  const auto open = open_;
  for (const auto& entry : open) entry.second->close();
}

void BridgeConnectionManager::lingering(Id id) {
  lingering_.push_back(id);
  while (lingering_.size() > maximumLingering) {
    const Id oldest = lingering_.front();
    lingering_.pop_front();
    close(oldest);
  }
}

void BridgeConnectionManager::closed(Id id) {
  std::erase(lingering_, id);
  open_.erase(id);
}

}  // namespace mevaro
