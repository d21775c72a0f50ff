#include "wifi_share/connection_admission.h"

#include <algorithm>

namespace zelvan {

ConnectionAdmission::Arrival ConnectionAdmission::arrive(uint32_t address, int connection) {
  PerAddress& own = addresses_[address];
  if (own.served < limits_.per_address && served_ < limits_.served) {
    ++own.served;
    ++served_;
    return {true, std::nullopt};
  }
  if (held_ < limits_.held) {
    own.held.push_back({connection, arrivals_++});
    ++held_;
    return {false, std::nullopt};
  }
  // Full: the address holding the most gives way.
  PerAddress* heaviest = nullptr;
  for (auto& [other, state] : addresses_) {
    if (other != address && (heaviest == nullptr || state.held.size() > heaviest->held.size()))
      heaviest = &state;
  }
  if (heaviest == nullptr || heaviest->held.size() <= own.held.size()) {
    forget_if_unused(address);
    return {false, connection};
  }
  const int given_up = heaviest->held.front().connection;
  heaviest->held.pop_front();
  own.held.push_back({connection, arrivals_++});
  // The heaviest address still holds more than this one, so its entry stays.
  return {false, given_up};
}

std::optional<Admitted> ConnectionAdmission::leave(uint32_t address) {
  const auto found = addresses_.find(address);
  if (found != addresses_.end() && found->second.served > 0) {
    --found->second.served;
    --served_;
    forget_if_unused(address);
  }
  return serve_oldest_held();
}

std::optional<Admitted> ConnectionAdmission::serve_oldest_held() {
  if (served_ >= limits_.served) return std::nullopt;
  auto oldest = addresses_.end();
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
    const PerAddress& state = it->second;
    if (state.held.empty() || state.served >= limits_.per_address) continue;
    if (oldest == addresses_.end() || state.held.front().arrival < oldest->second.held.front().arrival)
      oldest = it;
  }
  if (oldest == addresses_.end()) return std::nullopt;
  PerAddress& state = oldest->second;
  const Admitted admitted{oldest->first, state.held.front().connection};
  state.held.pop_front();
  --held_;
  ++state.served;
  ++served_;
  return admitted;
}

bool ConnectionAdmission::holds_for(uint32_t address) const {
  const auto found = addresses_.find(address);
  return found != addresses_.end() && !found->second.held.empty();
}

unsigned ConnectionAdmission::served_for(uint32_t address) const {
  const auto found = addresses_.find(address);
  return found == addresses_.end() ? 0 : found->second.served;
}

std::optional<uint32_t> ConnectionAdmission::most_served() const {
  std::optional<uint32_t> most;
  unsigned count = 0;
  for (const auto& [address, state] : addresses_) {
    if (state.served > count) {
      most = address;
      count = state.served;
    }
  }
  return most;
}

bool ConnectionAdmission::serve_held_now(uint32_t address, int connection) {
  const auto found = addresses_.find(address);
  if (found == addresses_.end() || found->second.served >= limits_.per_address) return false;
  auto& held = found->second.held;
  const auto it = std::find_if(held.begin(), held.end(),
                               [connection](const Waiting& w) { return w.connection == connection; });
  if (it == held.end()) return false;
  held.erase(it);
  --held_;
  ++found->second.served;
  ++served_;
  return true;
}

std::vector<int> ConnectionAdmission::release_held() {
  std::vector<int> released;
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    for (const Waiting& waiting : it->second.held) released.push_back(waiting.connection);
    it->second.held.clear();
    // An entry with served connections must stay, because leave looks up its count later.
    it = it->second.served == 0 ? addresses_.erase(it) : std::next(it);
  }
  held_ = 0;
  return released;
}

void ConnectionAdmission::forget_if_unused(uint32_t address) {
  const auto found = addresses_.find(address);
  if (found != addresses_.end() && found->second.served == 0 && found->second.held.empty())
    addresses_.erase(found);
}

}  // namespace zelvan
