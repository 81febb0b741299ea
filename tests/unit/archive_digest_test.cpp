// Where an archive's expected digest is read: checksum lists and the vendor's JSON feed.
#include <gtest/gtest.h>

#include "manager/services/archive_digest.hpp"
#include "types/serde.hpp"

namespace quoma {
namespace {

TEST(ChecksumList, FindsTheNameInEachVendorsForm) {
  // A SHA-256 digest is 64 hex digits. The capital A shows that the digest found comes back in
  // lower case.
  const std::string a(64, 'A'), b(64, 'b');
  struct Case {
    const char* name;
    std::string list;
    std::optional<std::string> found;
  };
  // The name must match as a whole once a leading "./" is dropped: "x.tgz.asc" and "other-x.tgz"
  // both contain "x.tgz" and still miss. The right name is not enough either, since the last case
  // has it beside a value of 32 digits and finds nothing.
  for (const auto& c : std::vector<Case>{
           {"two blanks", a + "  x.tgz\n", std::string(64, 'a')},
           {"binary mark", b + " *x.tgz\n", b},
           {"folder", b + "  ./x.tgz\n", b},
           {"longer name only", b + "  x.tgz.asc\n" + b + "  other-x.tgz\n", std::nullopt},
           {"not a digest", "d41d8cd98f00b204e9800998ecf8427e  x.tgz\n", std::nullopt},
       }) {
    EXPECT_EQ(find_in_checksum_list(c.list, "x.tgz"), c.found) << c.name;
  }
}

// A feed shaped like mongosh.json: other releases, platforms and a look-alike archive
// listed before the one asked for.
std::string feed_with(const std::string& wanted_digest) {
  const std::string base = "https://downloads.mongodb.com/compass/";
  // The first entry shares version, arch and distro with the wanted one and differs only in its
  // archive, so a search by those fields would return the digest of ones. One entry has no archive
  // at all and must be stepped over. The 1.10.6 entry has neither arch nor distro, so only the
  // address can find it.
  Json feed = {{"versions",
                {{{"version", "2.5.8"},
                  {"downloads",
                   {{{"arch", "x64"}, {"distro", "linux"},
                     {"archive", {{"type", "tgz"}, {"url", base + "mongosh-2.5.8-linux-x64-openssl3.tgz"},
                                  {"sha256", std::string(64, '1')}}}},
                    {{"arch", "arm64"}, {"distro", "linux"},
                     {"archive", {{"url", base + "mongosh-2.5.8-linux-arm64.tgz"}, {"sha256", std::string(64, '2')}}}},
                    {{"distro", "linux"}, {"packages", Json::array()}},
                    {{"arch", "x64"}, {"distro", "linux"},
                     {"archive", {{"type", "tgz"}, {"url", base + "mongosh-2.5.8-linux-x64.tgz"},
                                  {"sha256", wanted_digest}, {"sha1", std::string(40, '3')}}}}}}},
                 {{"version", "1.10.6"},
                  {"downloads",
                   {{{"archive", {{"url", base + "mongosh-1.10.6-linux-x64.tgz"}, {"sha256", std::string(64, '4')}}}}}}}}}};
  return feed.dump();
}

TEST(DigestFeed, OnlyTheEntryOfTheExactAddressCounts) {
  const std::string url = "https://downloads.mongodb.com/compass/mongosh-2.5.8-linux-x64.tgz";
  const std::string feed = feed_with(std::string(64, 'C'));
  // value() unwraps the result and leaves an optional, which compares unequal to a string when
  // empty, so an entry that was not found fails here too. The digest was put in as capital C and
  // is expected in lower case.
  EXPECT_EQ(find_in_digest_feed(feed, url).value(), std::string(64, 'c'));
  EXPECT_EQ(find_in_digest_feed(feed, "https://downloads.mongodb.com/compass/mongosh-1.10.6-linux-x64.tgz").value(),
            std::string(64, '4'));
  // Another host, an address one character short and the bare file name: the address is compared
  // in full, not by its ending or beginning.
  for (const std::string& other : std::vector<std::string>{"https://mirror.example/compass/mongosh-2.5.8-linux-x64.tgz",
                                  "https://downloads.mongodb.com/compass/mongosh-2.5.8-linux-x64.tg",
                                  "mongosh-2.5.8-linux-x64.tgz"}) {
    auto found = find_in_digest_feed(feed, other);
    // A readable feed without the address is a success holding an empty optional, which keeps "not
    // listed" apart from "could not be read".
    ASSERT_TRUE(found.ok()) << other;
    EXPECT_FALSE(found->has_value()) << other;
  }
}

TEST(DigestFeed, AnUnusableFeedOrDigestIsAnError) {
  const std::string url = "https://downloads.mongodb.com/compass/mongosh-2.5.8-linux-x64.tgz";
  // Text that is not JSON, "versions" as an object, a feed that is an array, a digest that is too
  // short, and one of the right length with a letter outside hex. Unlike in a checksum list, where
  // a malformed digest counts as not found, here it is an error.
  for (const std::string& feed : {std::string("not json"), std::string(R"({"versions": {}})"), std::string("[]"),
                                 feed_with("abc"), feed_with(std::string(64, 'g'))}) {
    EXPECT_FALSE(find_in_digest_feed(feed, url).ok()) << feed;
  }
}

}  // namespace
}  // namespace quoma
