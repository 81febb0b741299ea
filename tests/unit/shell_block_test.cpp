#include "manager/shell_block.hpp"

#include <gtest/gtest.h>

namespace quoma::shell_block {
namespace {

const std::string B(kBegin), W(kWarning), E(kEnd);

TEST(ShellBlockLaunch, ReplacesOldBlocksWithOneEmptyBlockAtTheEnd) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"empty profile", "", "\n" + B + "\n" + W + "\n" + E + "\n"},
      {"ordinary line, final line feed kept", "alias ll='ls -l'\n",
       "alias ll='ls -l'\n\n" + B + "\n" + W + "\n" + E + "\n"},
      {"second launch drops the old block and the empty line before it",
       "alias ll='ls -l'\n\n" + B + "\n" + W + "\nexport A=\"1\"\n" + E + "\n",
       "alias ll='ls -l'\n" + B + "\n" + W + "\n" + E + "\n"},
      {"begin without end drops everything after it", "keep\n" + B + "\nlost\nlost too\n",
       "keep\n" + B + "\n" + W + "\n" + E + "\n"},
      {"stray end marker is dropped", "a\n" + E + "\nb\n" + B + "\n" + E,
       "a\nb\n" + B + "\n" + W + "\n" + E + "\n"},
      {"marker lines with blanks are recognised", "a\n  " + B + " \nx\n\t" + E + "\n",
       "a\n" + B + "\n" + W + "\n" + E + "\n"},
      {"no begin text: CRLF kept as read", "a\r\nb\r\n", "a\r\nb\r\n\n" + B + "\n" + W + "\n" + E + "\n"},
      {"lines of blanks at the end stay", "a\n  \n\n" + B + "\n" + E, "a\n  \n" + B + "\n" + W + "\n" + E + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_content(c.before), c.after) << c.name;
}

TEST(ShellBlockLines, MarkerTestTrimsButKeepsCaseAndInnerBlanks) {
  EXPECT_EQ(classify("  " + B + "\t"), LineKind::Begin);
  EXPECT_EQ(classify("#BEGIN Quoma Environment Block"), LineKind::Ordinary);
  EXPECT_EQ(classify("# begin Quoma Environment Block"), LineKind::Ordinary);
  EXPECT_EQ(classify(W), LineKind::Warning);
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(split_lines(""), (std::vector<std::string>{}));
}

TEST(ShellBlockEdits, InsertRemoveAndClearWorkOnEveryBlock) {
  using Lines = std::vector<std::string>;
  const Lines two_blocks = {"top", B, W, "export A=\"1\"", "export AB=\"2\"", E, "mid", B, "export A=\"3\"", E};

  auto inserted = insert_line(two_blocks, "export C=\"4\"");
  ASSERT_TRUE(inserted.ok());
  EXPECT_EQ(*inserted, (Lines{"top", B, W, "export A=\"1\"", "export AB=\"2\"", "export C=\"4\"", E,
                              "mid", B, "export A=\"3\"", "export C=\"4\"", E}));

  EXPECT_EQ(remove_lines(two_blocks, "export A="),
            (Lines{"top", B, W, "export AB=\"2\"", E, "mid", B, E}));
  EXPECT_EQ(remove_lines({"export A=\"out\"", B, "   export A=\"in\"", E}, "export A="),
            (Lines{"export A=\"out\"", B, E}))
      << "only lines inside a block, matched after trimming";

  EXPECT_EQ(clear_blocks(two_blocks), (Lines{"top", B, W, E, "mid", B, E}));
  EXPECT_EQ(clear_blocks({E, "a", B, "x"}), (Lines{E, "a", B})) << "a stray end marker stays";
}

TEST(ShellBlockEdits, InsertFailsOnAStrayEndMarkerAndSkipsAnUnclosedBlock) {
  auto stray = insert_line({"a", E, B, E}, "x");
  ASSERT_FALSE(stray.ok());
  EXPECT_EQ(stray.error().message(), "环境变量块损坏");
  auto unclosed = insert_line({"a", B, "b"}, "x");
  ASSERT_TRUE(unclosed.ok());
  EXPECT_EQ(*unclosed, (std::vector<std::string>{"a", B, "b"}));
}

TEST(ShellBlockEdits, FirstBlockLinesStopAtTheFirstEndMarker) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(first_block_lines({"x", B, W, "p1", E, B, "p2", E}), (Lines{"p1"}));
  EXPECT_EQ(first_block_lines({E, B, "p", E}), (Lines{}));
}

}  // namespace
}  // namespace quoma::shell_block
