#pragma once
// Waiting in a test for a state that another thread or process brings about.

#include <chrono>
#include <thread>

namespace quoma::test {

// The ceiling of such a wait: sized for a loaded 2-core machine, where what a quiet one does
// within a second can take ten or more. It costs nothing when the state comes sooner.
inline constexpr std::chrono::milliseconds kStateWait = std::chrono::seconds(60);

// Asks `holds` again every few milliseconds until it answers true or `limit` has passed;
// returns its last answer.
template <class Check>
bool eventually(Check&& holds, std::chrono::milliseconds limit = kStateWait) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= until) return holds();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quoma::test
