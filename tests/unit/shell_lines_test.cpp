/*
 * Checks the writing of single shell lines (export, search path, echo) and the reading back of
 * search path lines. Writers place values inside double quotes with escapes and return an error
 * for input that cannot be held on one line. path_entries undoes the quoting, so folders written
 * by path_line come back unchanged.
 */
#include "manager/shell_lines.hpp"

#include <gtest/gtest.h>

namespace quoma::shell_lines {
namespace {

TEST(ShellLines, ValuesAreWrittenSoTheShellReadsThemLiterally) {
  EXPECT_EQ(export_line("JAVA_HOME", "/opt/jdk").value(), R"(export JAVA_HOME="/opt/jdk")");
  EXPECT_EQ(export_line("EMPTY", "").value(), R"(export EMPTY="")");
  // Inside double quotes the shell still acts on $, the backquote, the double quote and the
  // backslash, so each gets a backslash. The \n here is two characters, not a line break.
  EXPECT_EQ(export_line("V", R"($(touch x) `id` "q" \n)").value(),
            R"(export V="\$(touch x) \`id\` \"q\" \\n")");
  // Folders are escaped one by one, but the closing $PATH is left bare so that the shell expands
  // it.
  EXPECT_EQ(path_line({"/a b", "/c$d"}).value(), R"(export PATH="/a b:/c\$d:$PATH")");
  EXPECT_EQ(echo_line("My env", "id-1").value(), R"(echo Quoma: Current environment is "My env, id-1")");
  EXPECT_EQ(echo_line("$(x)", "`y`").value(), R"(echo Quoma: Current environment is "\$(x), \`y\`")");
}

TEST(ShellLines, RefusesNamesAndLineBreaksThatWouldEscapeTheLine) {
  for (const char* name : {"", "1A", "A-B", "A B", "A=B", "$(x)", "A;rm"}) {
    auto line = export_line(name, "v");
    ASSERT_FALSE(line.ok()) << name;
    EXPECT_EQ(line.error().message().rfind("无效的环境变量名", 0), 0u) << name;
  }
  EXPECT_TRUE(export_line("_a1", "v").ok());
  // The length 3 is needed: without it the string would stop at the NUL and hold just "a".
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(export_line("A", bad).ok());
    EXPECT_FALSE(path_line({"/ok", bad}).ok());
    EXPECT_FALSE(echo_line(bad, "id").ok());
    EXPECT_FALSE(echo_line("name", bad).ok());
  }
}

// The shell splits PATH at ':': a folder holding one would become entries of its own,
// which a deactivation never removes.
TEST(ShellLines, SearchPathFoldersHoldingAColonAreRefused) {
  struct Case {
    std::string folder;
    bool taken;
  };
  const Case cases[] = {{"/opt/tool/bin", true}, {"/a b/c$d", true}, {"/opt/a:/opt/b", false},
                        {":", false},            {"/trailing:", false}, {":/leading", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(check_path_entry(c.folder).ok(), c.taken) << c.folder;
    EXPECT_EQ(path_line({"/ok", c.folder}).ok(), c.taken) << c.folder;
    if (!c.taken) {
      EXPECT_EQ(path_line({c.folder}).error().message(),
                "路径不能包含冒号 ':' (PATH 以冒号分隔各个路径): \"" + c.folder + "\"");
    }
  }
}

TEST(ShellLines, SearchPathEntriesAreReadBackAsWritten) {
  using Entries = std::vector<std::string>;
  struct Case {
    std::string line;
    Entries entries;
  };
  // Entries are trimmed, empty ones and repeats dropped, and a bare $PATH skipped: " /a : /a ::
  // $PATH" leaves "/a". An escaped \$PATH is part of a folder name and stays. A lone quote has no
  // partner, so it is not stripped.
  const Case cases[] = {
      {R"(export PATH="/a:/b:$PATH")", {"/a", "/b"}},
      {"export PATH='/x:/y'", {"/x", "/y"}},
      {"export PATH=$PATH:/x", {"/x"}},
      {"export PATH='", {"'"}},
      {R"(export PATH=" /a : /a :: $PATH")", {"/a"}},
      {R"(export PATH="/q\"x:/d\$PATH:/b\\s:/t\`u:$PATH")", {"/q\"x", "/d$PATH", "/b\\s", "/t`u"}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_entries(c.line), c.entries) << c.line;
  Entries odd = {"/has space", "/$(touch p)", R"(/back\slash)", "/quote\"d"};
  EXPECT_EQ(path_entries(path_line(odd).value()), odd) << "a written line reads back unchanged";
}

}  // namespace
}  // namespace quoma::shell_lines
