/*
 * Reads the system's wall clock, as UTC text or as a count since the epoch. Setting the clock back
 * can make a later result smaller than an earlier one.
 */
#include "core/time.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace quoma {

std::string now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  // tm_year counts from 1900 and tm_mon from 0. The zero padding keeps the width fixed, so these
  // texts sort by time.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec);
}

std::int64_t unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quoma
