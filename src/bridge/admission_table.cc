/*
 * Tracks connection slots, the queue of unjudged connections and each running request's stop
 * source. admit() may evict before it accepts; beginRequest() and requestEnded() keep
 * requestsInFlight_ in step. connectionEnded() and stop() hand back stop sources but keep the
 * entries of running requests, so a slot stays taken until requestEnded().
 */
#include "bridge/admission_table.h"

#include <utility>

namespace mevaro {

BridgeAdmissionTable::Admission BridgeAdmissionTable::admit(ConnectionId id) {
  Admission admission;
  // Evicting first frees the slot the newcomer then takes: with 16 slots held and 3 unjudged, the
  // oldest unjudged one goes and the count falls to 15.
  if (unauthorized_.size() >= maximumUnauthorized ||
      (!unauthorized_.empty() && connections_.size() >= maximumConnections)) {
    admission.evicted = unauthorized_.front();
    unauthorized_.pop_front();
    connections_.erase(*admission.evicted);
  }
  if (!stopped_ && connections_.size() < maximumConnections) {
    connections_.emplace(id, Entry{});
    unauthorized_.push_back(id);
    admission.accepted = true;
  }
  return admission;
}

void BridgeAdmissionTable::judge(ConnectionId id) { std::erase(unauthorized_, id); }

bool BridgeAdmissionTable::beginRequest(ConnectionId id, std::stop_source stop) {
  const auto it = connections_.find(id);
  if (stopped_ || it == connections_.end() || it->second.ended || it->second.request) {
    return false;
  }
  it->second.request = std::move(stop);
  ++requestsInFlight_;
  return true;
}

void BridgeAdmissionTable::requestEnded(ConnectionId id) {
  const auto it = connections_.find(id);
  if (it == connections_.end() || !it->second.request) return;
  --requestsInFlight_;
  // An ended connection's entry is erased only here, once its request has finished.
  if (it->second.ended) {
    connections_.erase(it);
  } else {
    it->second.request.reset();
  }
}

std::optional<std::stop_source> BridgeAdmissionTable::connectionEnded(ConnectionId id) {
  std::erase(unauthorized_, id);
  const auto it = connections_.find(id);
  if (it == connections_.end() || it->second.ended) return std::nullopt;
  if (!it->second.request) {
    connections_.erase(it);
    return std::nullopt;
  }
  // Marking it ended makes a second call return nothing.
  it->second.ended = true;
  return it->second.request;
}

std::vector<std::stop_source> BridgeAdmissionTable::stop() {
  stopped_ = true;
  unauthorized_.clear();
  std::vector<std::stop_source> running;
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->second.request) {
      it = connections_.erase(it);
      continue;
    }
    // Requests already marked ended had their stop source returned by connectionEnded(), so they
    // are not returned again.
    if (!it->second.ended) {
      it->second.ended = true;
      running.push_back(*it->second.request);
    }
    ++it;
  }
  return running;
}

}  // namespace mevaro
