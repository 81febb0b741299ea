#pragma once
// An application handle without a window: the events a command sends to the page are
// recorded in order, as the window shell would deliver them.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/app_handle.hpp"

namespace quoma::test {

class RecordingApp : public AppHandle {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::scoped_lock lock(mutex_);
    events_.emplace_back(event, payload);
  }
  void exit(int) override {}
  bool toggle_dev_tools() override { return false; }

  std::vector<std::pair<std::string, Json>> events() const {
    std::scoped_lock lock(mutex_);
    return events_;
  }
  void clear() {
    std::scoped_lock lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace quoma::test
