/*
 * Checks the text handling that keeps one block of environment lines, set between a begin and an
 * end marker, inside a user's shell profile. split_lines turns the text into lines, classify tells
 * markers from ordinary lines, the edits work on the list, and join_lines makes text again.
 * launch_content goes from text to text and leaves a fresh empty block at the end, while the edits
 * work on the blocks where they stand. Launching and inserting can refuse a damaged profile;
 * removing and clearing return lines without a check. No profile file is read or written here.
 */
#include "manager/shell_block.hpp"

#include <gtest/gtest.h>

namespace quoma::shell_block {
namespace {

// Held as std::string so that the cases can join them with literals by +.
const std::string B(kBegin), W(kWarning), E(kEnd);

// The empty line before the new block is added when the profile held no marker. Once markers were
// found, the block follows the last kept line directly: the first launch turns "alias\n" into
// "alias\n\n" plus block, the second takes out that empty line with the old block, and later
// launches then change nothing more.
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
      {"stray end marker is dropped", "a\n" + E + "\nb\n" + B + "\n" + E,
       "a\nb\n" + B + "\n" + W + "\n" + E + "\n"},
      {"stray end marker without any begin marker is dropped", "a\n" + E + "\nb\n",
       "a\nb\n" + B + "\n" + W + "\n" + E + "\n"},
      {"marker lines with blanks are recognised", "a\n  " + B + " \nx\n\t" + E + "\n",
       "a\n" + B + "\n" + W + "\n" + E + "\n"},
      {"no marker text: CRLF kept as read", "a\r\nb\r\n", "a\r\nb\r\n\n" + B + "\n" + W + "\n" + E + "\n"},
      {"lines of blanks at the end stay", "a\n  \n\n" + B + "\n" + E, "a\n  \n" + B + "\n" + W + "\n" + E + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_content(c.before).value(), c.after) << c.name;
}

// A launch never guesses where a damaged block ends: the lines after it may be the user's.
TEST(ShellBlockLaunch, RefusesABlockThatCouldSwallowTheUserLines) {
  // In order: text glued to the end marker, so that line no longer closes the block; a begin
  // marker with no end; and a second begin marker before the first block is closed.
  const std::string cases[] = {
      "keep\n" + B + "\n" + W + "\n" + E + "export X=1\nexport Y=2\n",
      "keep\n" + B + "\nuser line\n",
      B + "\nuser line\n" + B + "\n" + E + "\n",
  };
  for (const auto& before : cases) {
    auto launched = launch_content(before);
    ASSERT_FALSE(launched.ok()) << before;
  }
}

TEST(ShellBlockCheck, NamesTheLineOfEveryBlockThatCouldSwallowLines) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    Lines lines;
    // Decides only about an end marker with no begin before it: Dropped lets it pass, as a launch
    // does, and Refused makes it an error, as an insertion does.
    StrayEnd stray;
    const char* error;  // nullptr: sound
  };
  const Case cases[] = {
      {"two sound blocks", {"a", B, W, "x", E, "b", B, E}, StrayEnd::Refused,
       "第 2 行和第 7 行各有一个开始标记：只能有一个环境变量块"},
      {"two blocks at a launch", {B, E, B, E}, StrayEnd::Dropped, "第 1 行和第 3 行各有一个开始标记：只能有一个环境变量块"},
      {"no block at all", {"a", "b"}, StrayEnd::Refused, nullptr},
      {"marker text inside an ordinary line", {"echo '" + E + "'", "#" + B.substr(2)}, StrayEnd::Refused, nullptr},
      {"line glued to the end marker", {B, W, E + "export X=1", "export Y=2"}, StrayEnd::Refused,
       "第 3 行的标记后面紧跟着其他内容（缺少换行）"},
      {"line glued to the begin marker", {B + "x", E}, StrayEnd::Dropped, "第 1 行的标记后面紧跟着其他内容（缺少换行）"},
      {"end marker missing", {"a", B, W, "user"}, StrayEnd::Dropped, "第 2 行的开始标记之后没有结束标记"},
      {"begin marker inside a block", {B, "user", B, E}, StrayEnd::Refused, "第 1 行的开始标记之后没有结束标记"},
      {"stray end marker refused", {"a", E, B, E}, StrayEnd::Refused, "第 2 行的结束标记之前没有开始标记"},
      {"stray end marker dropped", {"a", E, B, E}, StrayEnd::Dropped, nullptr},
  };
  for (const auto& c : cases) {
    auto checked = check_blocks(c.lines, c.stray);
    if (c.error == nullptr) {
      // The streamed error() is evaluated only if the expectation fails, so it is not called on a
      // sound result.
      EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error().message();
    } else {
      // Must be an ASSERT: the next line reads error(), which a successful result does not have.
      ASSERT_FALSE(checked.ok()) << c.name;
      EXPECT_EQ(checked.error().message(), c.error) << c.name;
    }
  }
}

TEST(ShellBlockLines, MarkerTestTrimsButKeepsCaseAndInnerBlanks) {
  EXPECT_EQ(classify("  " + B + "\t"), LineKind::Begin);
  EXPECT_EQ(classify("#BEGIN Quoma Environment Block"), LineKind::Ordinary);
  // Case counts: the lower-case form is an ordinary line.
  EXPECT_EQ(classify("# begin Quoma Environment Block"), LineKind::Ordinary);
  EXPECT_EQ(classify(W), LineKind::Warning);
  // Lines are cut at the line feed alone, so a carriage return stays at the end of its line and
  // CRLF files survive a round trip.
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a\r", "b", "", "c"}));
  EXPECT_EQ(join_lines(split_lines("a\r\n\xE9t\xE9\r\n")), "a\r\n\xE9t\xE9\r\n") << "CRLF and Latin-1 kept";
  // Trimming covers the carriage return too, so markers in a CRLF profile are still found.
  EXPECT_EQ(classify(E + "\r"), LineKind::End);
  // The final line feed ends the last line and starts no empty one. Text without it gains one in
  // join_lines, so the round trip is exact only for text that ends in a line feed.
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(split_lines(""), (std::vector<std::string>{}));
  EXPECT_EQ(join_lines({"a", "", "b"}), "a\n\nb\n") << "every line ends with a line feed, the last one too";
  EXPECT_EQ(join_lines({}), "");
}

TEST(ShellBlockEdits, InsertRemoveAndClearWorkOnEveryBlock) {
  using Lines = std::vector<std::string>;
  // Two blocks with A in both, and AB as a near miss for the prefix "export A=".
  const Lines two_blocks = {"top", B, W, "export A=\"1\"", "export AB=\"2\"", E, "mid", B, "export A=\"3\"", E};

  auto refused = insert_line(two_blocks, "export C=\"4\"");
  ASSERT_FALSE(refused.ok()) << "which block is ours would be a guess";
  EXPECT_EQ(refused.error().message(), "环境变量块损坏");
  auto inserted = insert_line({"top", B, W, "export A=\"1\"", E, "end"}, "export C=\"4\"");
  ASSERT_TRUE(inserted.ok());
  // The new line goes right before the end marker, after the lines already there, so the order of
  // insertion is kept.
  EXPECT_EQ(*inserted, (Lines{"top", B, W, "export A=\"1\"", "export C=\"4\"", E, "end"}));

  // The prefix includes the equals sign, which is why AB stays. Both blocks are searched, and
  // markers and warning remain.
  EXPECT_EQ(remove_lines(two_blocks, "export A="),
            (Lines{"top", B, W, "export AB=\"2\"", E, "mid", B, E}));
  EXPECT_EQ(remove_lines({"export A=\"out\"", B, "   export A=\"in\"", E}, "export A="),
            (Lines{"export A=\"out\"", B, E}))
      << "only lines inside a block, matched after trimming";

  EXPECT_EQ(clear_blocks(two_blocks), (Lines{"top", B, W, E, "mid", B, E}));
  // A block without an end marker runs to the end of the list, so "x" is cleared with it.
  EXPECT_EQ(clear_blocks({E, "a", B, "x"}), (Lines{E, "a", B})) << "a stray end marker stays";
}

TEST(ShellBlockEdits, InsertRefusesADamagedBlockAndGivesABlockToAProfileWithout) {
  auto stray = insert_line({"a", E, B, E}, "x");
  ASSERT_FALSE(stray.ok());
  EXPECT_EQ(stray.error().message(), "环境变量块损坏");
  auto unclosed = insert_line({"a", B, "b"}, "x");
  ASSERT_FALSE(unclosed.ok()) << "an insertion never succeeds without writing its line";
  EXPECT_EQ(unclosed.error().message(), "环境变量块损坏");
  EXPECT_EQ(insert_line({"a"}, "x").value(), (std::vector<std::string>{"a", "", B, W, "x", E}));
  // Starting from no lines, the result equals launch_content of an empty text with the line "x"
  // added before the end marker.
  EXPECT_EQ(join_lines(insert_line({}, "x").value()), "\n" + B + "\n" + W + "\nx\n" + E + "\n")
      << "a new profile gets the block a launch would give it";
}

TEST(ShellBlockEdits, FirstBlockLinesStopAtTheFirstEndMarker) {
  using Lines = std::vector<std::string>;
  // The warning line is left out of the result, and the second block is not read.
  EXPECT_EQ(first_block_lines({"x", B, W, "p1", E, B, "p2", E}), (Lines{"p1"}));
  // The scan ends at the first end marker even when no block has begun, so the block after it
  // yields nothing.
  EXPECT_EQ(first_block_lines({E, B, "p", E}), (Lines{}));
}

}  // namespace
}  // namespace quoma::shell_block
