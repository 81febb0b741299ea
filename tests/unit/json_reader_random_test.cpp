// The record files' JSON reader against nlohmann's parser on generated documents: the same
// values for valid text, and the same accept/refuse verdict for cut and altered text.

#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "types/json_reader.hpp"

namespace quoma {
namespace {

// A value with more text after it is refused, so end() must hold too; out is written only on
// success.
bool reads(std::string_view text, Json* out = nullptr) {
  JsonReader reader(text);
  auto value = reader.value();
  if (!value || !reader.end()) return false;
  if (out) *out = std::move(*value);
  return true;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Json value(int depth) {
    // Past depth 3 only the five scalar cases can be drawn, so lists and objects nest at most four
    // deep and the recursion ends.
    switch (pick(depth > 3 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        return integer();
      case 3:
        // Scales by 2^-60 up to 2^59, which stays finite; dump() would write a non-finite number
        // as null.
        return std::ldexp(real(), pick(120) - 60);
      case 4:
        return text();
      case 5: {
        Json list = Json::array();
        for (int i = pick(4); i > 0; --i) list.push_back(value(depth + 1));
        return list;
      }
      default: {
        Json object = Json::object();
        for (int i = pick(4); i > 0; --i) object[text()] = value(depth + 1);
        return object;
      }
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  double real() { return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_); }

  // Negatives come only from the range -50 to 49: the default int64 range starts at 0, and the
  // uint64 one goes past the int64 maximum.
  Json integer() {
    switch (pick(3)) {
      case 0:
        return pick(100) - 50;
      case 1:
        return std::uniform_int_distribution<std::int64_t>()(rng_);
      default:
        return std::uniform_int_distribution<std::uint64_t>()(rng_);
    }
  }

  std::string text() {
    // Each piece is whole UTF-8, so any joining of them is valid; dump() throws on broken UTF-8.
    static const char* pieces[] = {"a",    "Z", " ",  "\"", "\\",   "/", "\n", "\t", "\x01",
                                   "\x1f", "é", "中", "😀",  "\x7f", "{", "]",  ":",  ","};
    std::string out;
    for (int i = pick(6); i > 0; --i) out += pieces[pick(std::size(pieces))];
    return out;
  }

  std::mt19937_64 rng_;
};

TEST(JsonReaderRandom, ReadsWhatNlohmannWrites) {
  Generator gen(20261217);
  for (int i = 0; i < 400; ++i) {
    Json doc = gen.value(0);
    for (const std::string& text : {doc.dump(), doc.dump(2), doc.dump(-1, ' ', true)}) {
      Json back;
      ASSERT_TRUE(reads(text, &back)) << text;
      EXPECT_EQ(back, doc) << text;
    }
  }
}

TEST(JsonReaderRandom, AgreesOnCutAndAlteredText) {
  Generator gen(7);
  std::mt19937 rng(11);
  const std::string alphabet = "{}[]:,\"\\/ \n0123456789-+.eEtrufalsn\xc3\xa9\xff\x01";
  for (int i = 0; i < 200; ++i) {
    std::string text = gen.value(0).dump(i % 2 == 0 ? -1 : 1);
    // A cut can leave valid text, as 12 from 123, so the verdict is compared with nlohmann's, not
    // expected to be a refusal.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      std::string prefix = text.substr(0, cut);
      EXPECT_EQ(reads(prefix), Json::accept(prefix)) << prefix;
    }
    // Each round alters one byte of the original text, so changes do not add up; \xff can break
    // the UTF-8.
    for (int k = 0; k < 20 && !text.empty(); ++k) {
      std::string altered = text;
      altered[rng() % altered.size()] = alphabet[rng() % alphabet.size()];
      EXPECT_EQ(reads(altered), Json::accept(altered)) << altered;
    }
  }
}

}  // namespace
}  // namespace quoma
