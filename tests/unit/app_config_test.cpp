/*
 * Checks how the app configuration is read from JSON, written as text, kept consistent and put in
 * force by its manager, and what a lock does after a holder throws. The reader tests pass parsed
 * values or raw text and pin the exact error messages. The manager tests each work in a temporary
 * home: they prepare .quoma.json there, create a manager, then compare the configuration in force
 * with the file and with any copies kept beside it. The file has to be in place before the manager
 * is created, since a later change counts only once the manager is told to follow it.
 */
#include "manager/app_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/guarded.hpp"
#include "core/log.hpp"
#include "manager/app_config_manager.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

// All eight keys are present, and deactivateOtherEnvironmentsOnActivate is false where a missing
// key would give true, so a value lost in the round trip below would show.
constexpr const char* kFull = R"({"quomaFolder":"/data/q","autoStartAppOnLogin":true,
  "autoActivateLastUsedEnvironmentOnAppStart":false,"lastUsedEnvironmentId":"e1",
  "lastUsedEnvironmentIds":["e1"],"stopAllServicesOnExit":true,"terminalTool":"warp",
  "deactivateOtherEnvironmentsOnActivate":false})";

// Several inputs have more than one fault, which pins the order of the checks. With quomaFolder 5
// and every other key absent, the wrong type is reported rather than a missing field; with both
// autoStartAppOnLogin and stopAllServicesOnExit absent, the one that comes first in field order is
// named.
TEST(AppConfigReader, RefusesWhatTheReadingRulesRefuse) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"autoStartAppOnLogin":false,"autoActivateLastUsedEnvironmentOnAppStart":true,
           "stopAllServicesOnExit":false})",
       "missing field `quomaFolder`"},
      {R"({"quomaFolder":"/q","autoActivateLastUsedEnvironmentOnAppStart":true})",
       "missing field `autoStartAppOnLogin`"},
      {R"({"quomaFolder":"/q","autoStartAppOnLogin":false,
           "autoActivateLastUsedEnvironmentOnAppStart":true})",
       "missing field `stopAllServicesOnExit`"},
      {R"({"quomaFolder":5})", "invalid type: integer `5`, expected a string"},
      {R"({"quomaFolder":"/q","autoStartAppOnLogin":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"quomaFolder":null})", "invalid type: null, expected a string"},
      {R"({"lastUsedEnvironmentIds":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"terminalTool":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct AppConfig"},
      {R"(["/q",false,true,null,[],false])", "invalid length 6, expected struct AppConfig with 8 elements"},
      {R"(["/q",false,true,null,[],false,null,true,1])",
       "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = read_app_config(Json::parse(c.json));
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.error().message(), c.error) << c.json;
  }
}

TEST(AppConfigReader, FillsOptionalKeysAndAcceptsTheArrayForm) {
  // The unknown key "other" is ignored, and only the four required keys are given, so everything
  // checked below comes from the reader's own fallbacks.
  auto minimal = read_app_config(Json::parse(R"({"quomaFolder":"q","autoStartAppOnLogin":true,
      "autoActivateLastUsedEnvironmentOnAppStart":false,"stopAllServicesOnExit":true,"other":1})"));
  ASSERT_TRUE(minimal.ok()) << minimal.error().message();
  EXPECT_EQ(minimal->terminal_tool, std::nullopt);  // absent, not "terminal"
  EXPECT_TRUE(minimal->deactivate_other_environments_on_activate);
  EXPECT_TRUE(minimal->last_used_environment_ids.empty());
  EXPECT_EQ(minimal->last_used_environment_id, std::nullopt);

  // The array form goes by position. Seven elements are enough, as the eighth falls back to true,
  // but the six-element array in the test above is refused: here the terminal tool has to be
  // given, though an object may leave it out.
  auto array = read_app_config(Json::parse(R"(["/q",true,false,null,["a"],true,"iterm2"])"));
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(array->terminal_tool, "iterm2");
  EXPECT_TRUE(array->deactivate_other_environments_on_activate);

  auto full = read_app_config(Json::parse(kFull));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(read_app_config(full->to_json()).value(), *full);  // the reply form reads back
}

// Uses the entry point for raw text, not an already parsed value. Both folders are valid strings,
// and the repetition is reported ahead of the missing required keys.
TEST(AppConfigReader, FileTextWithARepeatedKeyIsRefused) {
  auto read = parse_app_config_text(R"({"quomaFolder":"/a","quomaFolder":"/b"})");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "duplicate field `quomaFolder`");
}

// Pins the file byte for byte: two-space indentation, one list item per line, and non-ASCII ids
// written as they are, not escaped. Other tests compare files on disk with app_config_file_text,
// so a change of format shows here first.
TEST(AppConfigFile, TextIsPrettyInFieldOrderWithoutFinalLineBreak) {
  AppConfig config = AppConfig::defaults("/home/u");
  config.last_used_environment_ids = {"a", "环境"};
  config.last_used_environment_id = "环境";
  EXPECT_EQ(app_config_file_text(config).value(),
            "{\n"
            "  \"quomaFolder\": \"/home/u/.quoma\",\n"
            "  \"autoStartAppOnLogin\": false,\n"
            "  \"autoActivateLastUsedEnvironmentOnAppStart\": true,\n"
            "  \"lastUsedEnvironmentId\": \"环境\",\n"
            "  \"lastUsedEnvironmentIds\": [\n"
            "    \"a\",\n"
            "    \"环境\"\n"
            "  ],\n"
            "  \"stopAllServicesOnExit\": false,\n"
            "  \"terminalTool\": \"terminal\",\n"
            "  \"deactivateOtherEnvironmentsOnActivate\": true\n"
            "}");
  // The debug form differs from the file: field names in snake case, lists on one line, and
  // optional values that are set wrapped in Some(...).
  EXPECT_EQ(config.debug_text(),
            "AppConfig { quoma_folder: \"/home/u/.quoma\", auto_start_app_on_login: false, "
            "auto_activate_last_used_environment_on_app_start: true, last_used_environment_id: "
            "Some(\"环境\"), last_used_environment_ids: [\"a\", \"环境\"], stop_all_services_on_exit: "
            "false, terminal_tool: Some(\"terminal\"), deactivate_other_environments_on_activate: true }");
}

// The list wins over the single id. From a, b, a, c with id x, the repeated a is dropped at its
// second place, leaving a, b, c; the last entry, c, then becomes the id and x is lost. Only an
// empty list takes the id in, so x alone gives the list x, and with neither set both stay empty.
TEST(AppConfigSync, KeepsListAndSingleIdConsistent) {
  using Ids = std::vector<std::string>;
  struct Case {
    Ids ids;
    std::optional<std::string> id;
    Ids want_ids;
    std::optional<std::string> want_id;
  };
  const Case cases[] = {
      {{"a", "b", "a", "c"}, "x", {"a", "b", "c"}, "c"},
      {{}, "x", {"x"}, "x"},
      {{}, std::nullopt, {}, std::nullopt},
      {{"a", "a"}, std::nullopt, {"a"}, "a"},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.last_used_environment_ids = c.ids;
    config.last_used_environment_id = c.id;
    sync_last_used_fields(config);
    EXPECT_EQ(config.last_used_environment_ids, c.want_ids);
    EXPECT_EQ(config.last_used_environment_id, c.want_id);
  }
}

// Names of the copies directly inside the home folder. Directory order is unspecified, so callers
// check only for none or for exactly one.
std::vector<std::string> kept_copies(const test::TempDir& home) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(home.path())) {
    auto name = e.path().filename().string();
    if (name.starts_with(".quoma.json.broken-")) out.push_back(name);
  }
  return out;
}

// A missing file gets the defaults written. A file that exists but cannot be used is
// never overwritten: it stays as it is, a copy is kept beside it (once per content), an
// error is logged, and the defaults serve this run only.
TEST(AppConfigManagerCreate, AnUnusableFileIsKeptAndTheDefaultsServeThisRunOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    // Whether the file itself is expected to be accepted. The case without a file also says true,
    // but the loop tells it apart by its missing content.
    bool usable;
  };
  // DATA is a placeholder for a folder inside the case's own temporary home, whose path is known
  // only once the loop has made it. HOME below works the same way.
  const std::string valid_but_partial =
      R"({"quomaFolder":"DATA","autoStartAppOnLogin":true,
          "autoActivateLastUsedEnvironmentOnAppStart":true,"stopAllServicesOnExit":true})";
  const Case cases[] = {
      {"no file", std::nullopt, true},
      {"empty, as a killed writer used to leave it", "", false},
      {"missing stopAllServicesOnExit",
       R"({"quomaFolder":"DATA","autoStartAppOnLogin":true,"autoActivateLastUsedEnvironmentOnAppStart":true})",
       false},
      {"wrong type", R"({"quomaFolder":"DATA","autoStartAppOnLogin":1,
          "autoActivateLastUsedEnvironmentOnAppStart":true,"stopAllServicesOnExit":true})", false},
      {"not JSON", "{", false},
      {"not UTF-8", "{\"quomaFolder\":\"\xff\"}", false},
      {"repeated key", R"({"quomaFolder":"DATA","quomaFolder":"DATA","autoStartAppOnLogin":true,
          "autoActivateLastUsedEnvironmentOnAppStart":true,"stopAllServicesOnExit":true})", false},
      {"relative data root", R"({"quomaFolder":"data","autoStartAppOnLogin":true,
          "autoActivateLastUsedEnvironmentOnAppStart":true,"stopAllServicesOnExit":true})", false},
      // Never acted on: the program would make its folders there.
      {"the file-system root as data root", R"({"quomaFolder":"/","autoStartAppOnLogin":true,
          "autoActivateLastUsedEnvironmentOnAppStart":true,"stopAllServicesOnExit":true})", false},
      {"the home folder as data root", R"({"quomaFolder":"HOME","autoStartAppOnLogin":true,
          "autoActivateLastUsedEnvironmentOnAppStart":true,"stopAllServicesOnExit":true})", false},
      {"a system folder as data root", R"({"quomaFolder":"/etc/quoma","autoStartAppOnLogin":true,
          "autoActivateLastUsedEnvironmentOnAppStart":true,"stopAllServicesOnExit":true})", false},
      {"optional keys missing", valid_but_partial, true},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    const std::string data = (home / "data").string();
    auto file = home / ".quoma.json";
    std::string content;
    if (c.content) {
      content = *c.content;
      // Runs until no placeholder is left, because the repeated-key case holds DATA twice.
      for (auto at = content.find("DATA"); at != std::string::npos; at = content.find("DATA")) {
        content.replace(at, 4, data);
      }
      // Searches with the quotes so that only the whole value matches; at + 1 then steps over the
      // opening quote, and both quotes stay in the text.
      if (auto at = content.find("\"HOME\""); at != std::string::npos) content.replace(at + 1, 4, home.path().string());
      test::write_file(file, content);
    }
    std::vector<std::string> errors;
    // The callback holds a reference to this iteration's vector, so it must be detached before the
    // vector goes out of scope. That is done ahead of the first ASSERT, which would otherwise
    // leave the test with the callback still attached.
    log::attach([&errors](const log::Record& r) {
      if (r.level == log::Level::Error) errors.push_back(r.message);
    });
    auto manager = AppConfigManager::create(home.path());
    // A second creation over the same home shows what a restart does: it must not keep another
    // copy of the same content.
    auto again = AppConfigManager::create(home.path());
    log::detach_all();
    ASSERT_TRUE(manager.ok()) << c.name << ": " << manager.error().full();
    ASSERT_TRUE(again.ok()) << c.name;
    AppConfig config = manager->get_app_config();
    const bool defaults = !c.content || !c.usable;
    // An unusable file's own quomaFolder is not followed, not even when that key is valid and the
    // fault lies in another one.
    const std::string root = defaults ? (home / ".quoma").string() : data;
    EXPECT_EQ(config.quoma_folder, root) << c.name;
    // Both folders are made at creation, whether the root came from the file or from the defaults.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(root) / "services")) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(root) / "envs")) << c.name;
    if (!c.content) {
      EXPECT_EQ(test::read_file(file), app_config_file_text(AppConfig::defaults(home.path())).value());
      // This covers both creations: the second read the defaults that the first had written and
      // found nothing wrong with them.
      EXPECT_TRUE(errors.empty());
      continue;
    }
    EXPECT_EQ(test::read_file(file), content) << c.name << ": the file is never rewritten at creation";
    if (c.usable) {
      // The defaults would give "terminal" here, so an absent value shows that the file's
      // configuration is in force and was not filled up from them.
      EXPECT_EQ(config.terminal_tool, std::nullopt);
      EXPECT_TRUE(kept_copies(home).empty()) << c.name;
      EXPECT_TRUE(errors.empty()) << c.name;
      continue;
    }
    auto copies = kept_copies(home);
    ASSERT_EQ(copies.size(), 1u) << c.name << ": one copy, however often it is read";
    EXPECT_EQ(test::read_file(home / copies[0]), content) << c.name;
    // Two errors for two creations, though there is just one copy: a file that stays unusable is
    // reported again when it is read again.
    ASSERT_EQ(errors.size(), 2u) << c.name;
    EXPECT_NE(errors[0].find("本次运行使用默认配置"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(copies[0]), std::string::npos) << errors[0];
  }
}

// A folder or a FIFO in the file's place: refused at once (a FIFO is never opened for
// reading, which would block), never replaced, and the refusal names the file.
TEST(AppConfigManagerCreate, AFileThatCannotBeReadNorKeptIsNeverReplaced) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    test::TempDir home;
    const auto file = home / ".quoma.json";
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    } else {
      // Creating the inner folder makes .quoma.json itself a folder, and one that is not empty, so
      // a plain remove could not clear it away either.
      std::filesystem::create_directories(file / "inside");
    }
    auto manager = AppConfigManager::create(home.path());
    // Creation still succeeds on the defaults; the trouble with the file comes back as an error
    // only when something has to be written.
    ASSERT_TRUE(manager.ok()) << manager.error().full();
    EXPECT_EQ(manager->get_app_config().quoma_folder, (home / ".quoma").string());
    AppConfig next = manager->get_app_config();
    next.stop_all_services_on_exit = true;
    // Returns an error because nothing reached the disk, yet the new setting is kept in memory, as
    // the last check shows. A caller must not take this failure to mean that the old configuration
    // is still in force.
    auto set = manager->set_app_config(next);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message(),
              "写入配置文件失败: 原配置文件无法读取且未能留存副本，本次运行不覆盖它: \"" + file.string() + "\"");
    // The entry must still be of its first kind, which rules out a regular file having been put in
    // its place.
    EXPECT_EQ(std::filesystem::status(file).type(),
              fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::directory);
    EXPECT_TRUE(manager->get_app_config().stop_all_services_on_exit) << "in force for this run";
  }
}

TEST(AppConfigManagerSet, AKeptFileMayBeReplacedAndARelativeDataRootIsRefused) {
  test::TempDir home;
  // Empty text cannot be used, so creation keeps a copy and runs on the defaults. That copy is
  // what allows the overwrite below, in contrast to the folder and the FIFO above, where none
  // could be kept.
  test::write_file(home / ".quoma.json", "");
  auto manager = AppConfigManager::create(home.path());
  ASSERT_TRUE(manager.ok()) << manager.error().full();
  AppConfig next = manager->get_app_config();
  ASSERT_TRUE(manager->set_app_config(next).ok()) << "the broken file's content is safe in its copy";
  EXPECT_EQ(parse_app_config_text(test::read_file(home / ".quoma.json")).value(), next);

  // A leading ~ is not expanded and so counts as relative, as does empty text.
  for (const std::string relative : {"data", "./data", "~/data", ""}) {
    AppConfig moved = next;
    moved.quoma_folder = relative;
    auto set = manager->set_app_config(moved);
    ASSERT_FALSE(set.ok()) << relative;
    EXPECT_EQ(set.error().message(), "quomaFolder 必须是绝对路径: \"" + relative + "\"");
    // Unlike a failed write, this refusal comes before anything changes: memory and file both
    // still hold the earlier configuration.
    EXPECT_EQ(manager->get_app_config(), next) << relative;
    EXPECT_EQ(parse_app_config_text(test::read_file(home / ".quoma.json")).value(), next) << relative;
  }
}

// Another process replaced the file (its move committed): this one puts what the file says
// in force at its next command, keeps its configuration while the file cannot be used,
// and, while it moves the data root itself, reads the file again only when its move asks.
TEST(AppConfigManagerFollow, WhatAnotherProcessWroteIsPutInForce) {
  test::TempDir home;
  auto ours = AppConfigManager::create(home.path());
  ASSERT_TRUE(ours.ok()) << ours.error().full();
  // Plays the other process: it writes the file directly, past the manager, with the configuration
  // in force and only the root changed.
  auto written_elsewhere = [&](const std::string& root) {
    AppConfig config = ours->get_app_config();
    config.quoma_folder = (home / root).string();
    test::write_file(home / ".quoma.json", app_config_file_text(config).value());
  };
  auto in_force = [&] { return ours->get_app_config().quoma_folder; };

  written_elsewhere("moved");
  EXPECT_EQ(in_force(), (home / ".quoma").string()) << "nothing is read until asked";
  ours->follow_file();
  EXPECT_EQ(in_force(), (home / "moved").string());

  test::write_file(home / ".quoma.json", "{");
  // The half-written text is passed over without falling back to the defaults, which serve only at
  // creation; the root stays at "moved".
  ours->follow_file();
  EXPECT_EQ(in_force(), (home / "moved").string()) << "a file that cannot be used changes nothing";
  EXPECT_TRUE(kept_copies(home).empty()) << "nor is it kept aside: this process did not start on it";

  written_elsewhere("again");
  // From here to end_move the file says "again" while "moved" is in force. An ordinary follow_file
  // must not switch the root under a running move; follow_file_in_move is the one call that still
  // reads it.
  ASSERT_TRUE(ours->begin_move().ok());
  ours->follow_file();
  EXPECT_EQ(in_force(), (home / "moved").string()) << "not while this process moves the root";
  ours->follow_file_in_move();
  EXPECT_EQ(in_force(), (home / "again").string());
  ours->end_move();
}

TEST(AppConfigManagerCreate, FailsWhenTheDataRootCannotBeMade) {
  test::TempDir home;
  // A regular file as parent makes creating blocker/root fail whatever the user's rights, so the
  // test also holds when run as root.
  test::write_file(home / "blocker", "a file where a folder must go");
  test::write_file(home / ".quoma.json",
                   R"({"quomaFolder":")" + (home / "blocker" / "root").string() +
                       R"(","autoStartAppOnLogin":false,"autoActivateLastUsedEnvironmentOnAppStart":true,"stopAllServicesOnExit":false})");
  // The file is valid and its root absolute, so it is accepted, and the failure comes from making
  // the folders. There is no fallback to the default root in this case.
  auto manager = AppConfigManager::create(home.path());
  ASSERT_FALSE(manager.ok());
  EXPECT_EQ(manager.error().message(), "创建 .quoma 目录失败");
}

TEST(GuardedLock, AHolderThatThrowsBreaksTheLockForLaterLockers) {
  Guarded<int> value(1);
  {
    // The inner scope releases the guard before the check that follows, so that check sees a
    // normal release.
    auto guard = value.lock();
    ASSERT_TRUE(guard.ok());
    **guard = 2;
  }
  EXPECT_FALSE(value.poisoned()) << "a normal release leaves the lock usable";
  try {
    auto guard = value.lock();
    **guard = 3;
    // Thrown while the guard is alive: unwinding destroys it before the handler runs, and that
    // release marks the lock as poisoned, since the holder may have left the value half changed.
    throw std::runtime_error("failure inside");
  } catch (const std::runtime_error&) {
  }
  // A poisoned lock does not block or throw; it hands back an error, so each locker has to check
  // the result before using the value.
  auto later = value.lock();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quoma
