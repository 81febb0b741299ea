#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/uuid.hpp"

namespace quoma {
namespace {

// Ids name environment and record folders: a generator that stopped filling its bytes
// would hand out the same id twice and one record would overwrite another.
TEST(Uuid, RandomVersionFourIdsNeverRepeat) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = new_uuid();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated: " << id;
  }
}

}  // namespace
}  // namespace quoma
