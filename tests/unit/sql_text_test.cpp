// SQL literals, identifiers and connection-string user information: any input stays
// inside its quotes.
#include "manager/services/mysql/sql_text.hpp"

#include <gtest/gtest.h>

namespace quoma {
namespace {

TEST(SqlText, LiteralsIdentifiersAndUserInformation) {
  struct Case {
    std::string input;
    std::string literal;
    std::string identifier;
    std::string encoded;
  };
  for (const auto& c : {
           Case{"plain", "'plain'", "`plain`", "plain"},
           Case{"it's", "'it\\'s'", "`it's`", "it%27s"},
           Case{"back\\slash", "'back\\\\slash'", "`back\\slash`", "back%5Cslash"},
           Case{"\\'); DROP USER root; --", "'\\\\\\'); DROP USER root; --'", "`\\'); DROP USER root; --`",
                "%5C%27%29%3B%20DROP%20USER%20root%3B%20--"},
           Case{"we`ird;db", "'we`ird;db'", "`we``ird;db`", "we%60ird%3Bdb"},
           Case{"``", "'``'", "``````", "%60%60"},
           Case{std::string("nul\0x", 5), "'nul\\0x'", std::string("`nul\0x`", 7), "nul%00x"},
           Case{"é @/:", "'é @/:'", "`é @/:`", "%C3%A9%20%40%2F%3A"},
           // The client reads its input by lines and drops a CR before a line feed.
           Case{"pw\r\nuser=x\t\x1a", "'pw\\r\\nuser=x\\t\\Z'", "`pw\r\nuser=x\t\x1a`", "pw%0D%0Auser%3Dx%09%1A"},
           Case{"", "''", "``", ""},
       }) {
    EXPECT_EQ(sql_string_literal(c.input), c.literal) << c.input;
    EXPECT_EQ(sql_identifier(c.input), c.identifier) << c.input;
    EXPECT_EQ(percent_encode(c.input), c.encoded) << c.input;
  }
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
}

}  // namespace
}  // namespace quoma
