#pragma once
// The server commands work on the record as the store holds it: tests store the record
// they pass before they call, as the page's records always are.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "types/record_json.hpp"

namespace quoma::test {

// Writes `record` (its page form) as envs/{env}/{type}/{version}/service.json.
inline void store_record(const std::filesystem::path& envs, const std::string& env, const Json& record) {
  auto read = page_read(record, std::type_identity<ServiceData>{});
  ASSERT_TRUE(read.ok()) << read.error().full();
  const auto folder = envs / env / std::string(to_string(read->service_type)) / read->version;
  std::filesystem::create_directories(folder);
  write_file(folder / "service.json", to_file_text(*read));
}

}  // namespace quoma::test
