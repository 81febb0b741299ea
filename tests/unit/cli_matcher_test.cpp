/*
 * Checks how match_cli_args reads a list of arguments against the real cli_definition(), so a
 * change to that definition can show up here. A successful match holds its own arguments and,
 * where one was given, a subcommand with nested matches, from which get_string_arg takes the
 * values. A failure carries a message that is compared word for word.
 */
#include "cli/cli_matcher.hpp"

#include <gtest/gtest.h>

#include "context/app_context.hpp"

namespace quoma {
namespace {

// The list starts with the subcommand or option itself; the program name is not part of it.
Result<CliMatches> match(std::vector<std::string> args) { return match_cli_args(cli_definition(), args); }

TEST(CliMatcher, OptionSpellingsAndPositionals) {
  // Four spellings of one request: value as the next argument, after "=", after the short name and
  // joined to it. The last two put the option before the positional, which must still land in
  // "target".
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", "versions", "--service", "nodejs"},
           {"list", "versions", "--service=nodejs"},
           {"list", "-s", "nodejs", "versions"},
           {"list", "-snodejs", "versions"}}) {
    auto m = match(args);
    ASSERT_TRUE(m.ok()) << args[1] << ": " << m.error().message();
    ASSERT_TRUE(m->subcommand);
    EXPECT_EQ(m->subcommand->name, "list");
    EXPECT_EQ(get_string_arg(*m->subcommand->matches, "target"), "versions");
    EXPECT_EQ(get_string_arg(*m->subcommand->matches, "service"), "nodejs");
  }
  // Without the "--", an argument that starts with a dash would be read as an option; after it,
  // "-1" fills the second positional, version.
  auto dashed = match({"use", "nodejs", "--", "-1"});
  ASSERT_TRUE(dashed.ok());
  EXPECT_EQ(get_string_arg(*dashed->subcommand->matches, "version"), "-1");
}

TEST(CliMatcher, HelpAndVersionReplaceTheMatches) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"env", "--help"}, {"env", "create", "-h"}, {"status", "-e", "dev", "--help"}}) {
    auto m = match(args);
    ASSERT_TRUE(m.ok());
    // Help asked for at any depth is reported at the top level and alone: even the "-e dev"
    // already read in the last case leaves no trace.
    EXPECT_EQ(m->args.size(), 1u);
    EXPECT_TRUE(m->args.contains("help"));
    EXPECT_FALSE(m->subcommand);
  }
  auto v = match({"-V"});
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->args.contains("version"));
}

TEST(CliMatcher, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Options belong to the level that defines them: "--env" is unknown before a subcommand, and
  // "-V" works at the top but not after status. A missing value is reported under the option's
  // long name even when the short one was typed.
  for (const auto& c : std::vector<Case>{
           {{"-v"}, "unexpected argument '-v' found"},
           {{"--env", "dev", "status"}, "unexpected argument '--env' found"},
           {{"frobnicate"}, "unrecognized subcommand 'frobnicate'"},
           {{"status", "mysql", "extra"}, "unexpected argument 'extra' found"},
           {{"status", "-e"}, "a value is required for '--environment <ENVIRONMENT>' but none was supplied"},
           {{"env", "rename", "x"}, "unrecognized subcommand 'rename'"},
           {{"status", "-V"}, "unexpected argument '-V' found"}}) {
    auto m = match(c.args);
    ASSERT_FALSE(m.ok()) << c.args[0];
    EXPECT_EQ(m.error().message(), c.message);
  }
}

TEST(CliMatcher, StringArgumentKinds) {
  // Filled by hand to cover each kind of value. A list yields its first element, while an empty
  // list, a bare marker and an absent name all give no string.
  CliMatches m;
  m.args["text"] = std::string("a");
  m.args["list"] = std::vector<std::string>{"b", "c"};
  m.args["empty"] = std::vector<std::string>{};
  m.args["flag"] = CliMarker{};
  EXPECT_EQ(get_string_arg(m, "text"), "a");
  EXPECT_EQ(get_string_arg(m, "list"), "b");
  EXPECT_EQ(get_string_arg(m, "empty"), std::nullopt);
  EXPECT_EQ(get_string_arg(m, "flag"), std::nullopt);
  EXPECT_EQ(get_string_arg(m, "absent"), std::nullopt);
}

}  // namespace
}  // namespace quoma
