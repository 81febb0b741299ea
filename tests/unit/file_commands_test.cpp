// The dialog commands against a fake dialog facility, and the FileFilter reader.
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "manager/file_manager.hpp"

namespace quoma {
namespace {

// Turns the callback-style dispatch into a blocking call: the reply may arrive on another thread,
// and f.get() waits until the callback has filled the promise. The callback has to run exactly
// once: a second set_value would throw, and with none the test would hang here.
Reply call_file_command(const std::string& name, Json args) {
  std::promise<Reply> p;
  auto f = p.get_future();
  EXPECT_TRUE(dispatch_command(command_table(), name, std::move(args), nullptr,
                               [&p](Reply r) { p.set_value(std::move(r)); }));
  return f.get();
}

// For calls that must not be rejected. A rejection's text is a plain message, not JSON, so it is
// reported as a test failure and a null Json is returned instead of letting parse throw.
Json value_of(const std::string& name, Json args) {
  Reply r = call_file_command(name, std::move(args));
  EXPECT_FALSE(r.rejected) << r.text;
  return r.rejected ? Json() : Json::parse(r.text);
}

// Answers each dialog from a thread of its own, as a real facility may.
class FakeFacility : public DialogFacility {
 public:
  enum class Mode { Answer, Drop };
  Mode mode = Mode::Answer;
  DialogChoice answer;
  // Tests read this without the mutex, which works because show records a request before it
  // answers and the tests look only after the reply has come.
  std::vector<DialogRequest> requests;

  void show(DialogRequest request, DialogCallback done) override {
    {
      // The lock covers only the recording; it is released before the answering thread starts, so
      // the callback never runs under it.
      std::scoped_lock lock(mutex_);
      requests.push_back(request);
    }
    // Returning here destroys `done` uncalled, which is how a test plays a facility that never
    // answers.
    if (mode == Mode::Drop) return;
    // The detached thread may outlive the test, so it owns the callback and a copy of the answer
    // and touches nothing of the fake.
    std::thread([done = std::move(done), a = answer] { done(a); }).detach();
  }

 private:
  std::mutex mutex_;
};

// The installed facility is shared by the whole process, so each test installs its own fake and
// takes it out again. A fresh fixture per test also means `requests` starts empty.
class DialogCommands : public ::testing::Test {
 protected:
  void SetUp() override { install_dialog_facility(fake); }
  void TearDown() override { install_dialog_facility(nullptr); }
  std::shared_ptr<FakeFacility> fake = std::make_shared<FakeFacility>();
};

// Builds a choice of local paths. Tests that need an item which is only a URI spell it out with
// the flag false.
std::vector<DialogItem> paths(std::initializer_list<const char*> p) {
  std::vector<DialogItem> out;
  for (const char* s : p) out.push_back({s, true});
  return out;
}

TEST_F(DialogCommands, FolderChosenPassesTitleAndStartFolderIgnoresFilters) {
  fake->answer = paths({"/home/me/data"});
  // The same string as `filters` would reject open_file_dialog; the folder command never reads
  // that key.
  Json r = value_of("open_folder_dialog",
                    {{"title", "选择数据目录"}, {"defaultPath", "/home/me"}, {"filters", "not even a list"}});
  EXPECT_EQ(r, Json::parse(R"({"success":true,"message":"选择文件夹成功","data":{"path":"/home/me/data"}})"));
  ASSERT_EQ(fake->requests.size(), 1U);
  const auto& req = fake->requests[0];
  EXPECT_EQ(req.kind, DialogKind::Folder);
  EXPECT_EQ(req.title, "选择数据目录");
  EXPECT_EQ(req.start_folder, "/home/me");
  EXPECT_TRUE(req.filters.empty());
}

TEST_F(DialogCommands, NoArgumentsGiveAnUntitledDialog) {
  fake->answer = paths({"/tmp"});
  EXPECT_TRUE(value_of("open_folder_dialog", Json::object())["success"].get<bool>());
  EXPECT_FALSE(fake->requests.at(0).title.has_value());
  EXPECT_FALSE(fake->requests.at(0).start_folder.has_value());
}

// A cancel is nullopt, not an empty list. It is a normal reply with success false and null data,
// not a rejection.
TEST_F(DialogCommands, CancelAnswersEveryDialogAlike) {
  fake->answer = std::nullopt;
  for (const char* name : {"open_file_dialog", "open_files_dialog", "open_folder_dialog"}) {
    Reply r = call_file_command(name, Json::object());
    ASSERT_FALSE(r.rejected) << name;
    EXPECT_EQ(r.text, R"({"success":false,"message":"用户取消选择","data":null})") << name;
  }
}

TEST_F(DialogCommands, DroppedCallbackClosesTheChannel) {
  fake->mode = FakeFacility::Mode::Drop;
  EXPECT_EQ(value_of("open_file_dialog", Json::object())["message"], "选择文件失败: Failed to receive file path");
  EXPECT_EQ(value_of("open_files_dialog", Json::object())["message"], "选择文件失败: Failed to receive file paths");
  EXPECT_EQ(value_of("open_folder_dialog", Json::object())["message"], "选择文件夹失败: Failed to receive folder path");
}

TEST(DialogCommandsWithoutShell, NoFacilityFailsLikeADroppedCallback) {
  install_dialog_facility(nullptr);
  EXPECT_EQ(value_of("open_folder_dialog", Json::object())["message"], "选择文件夹失败: Failed to receive folder path");
}

// The chosen order 2, 1, 3 is deliberately unsorted, so a sort anywhere on the way would show.
TEST_F(DialogCommands, FilesKeepDialogOrderAndLeaveOutUris) {
  fake->answer = std::vector<DialogItem>{{"/b/2.txt", true}, {"sftp://host/x", false}, {"/a/1.txt", true},
                                         {"/c/3.txt", true}};
  Json r = value_of("open_files_dialog", {{"filters", Json::array()}});
  EXPECT_EQ(r["message"], "选择文件成功");
  EXPECT_EQ(r["data"]["paths"], Json::parse(R"(["/b/2.txt","/a/1.txt","/c/3.txt"])"));
  EXPECT_TRUE(fake->requests.at(0).filters.empty());
  EXPECT_EQ(fake->requests.at(0).kind, DialogKind::Files);

  // With nothing but URIs chosen, the multi-file dialog still succeeds with an empty list, whereas
  // the single-file dialog reports a cancel.
  fake->answer = std::vector<DialogItem>{{"sftp://host/x", false}};
  r = value_of("open_files_dialog", Json::object());
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["data"]["paths"], Json::array());
}

TEST_F(DialogCommands, FileDialogTreatsAUriAsCancelled) {
  fake->answer = std::vector<DialogItem>{{"smb://host/share/a.txt", false}};
  EXPECT_EQ(value_of("open_file_dialog", Json::object())["message"], "用户取消选择");
}

// The byte FF can't occur in UTF-8 and comes back as U+FFFD (EF BF BD). The literals are split
// before "b" because b is a hex digit and would be read as part of the escape.
TEST_F(DialogCommands, InvalidUtf8PathIsReplaced) {
  fake->answer = paths({"/tmp/a\xff" "b"});
  EXPECT_EQ(value_of("open_file_dialog", Json::object())["data"]["path"], "/tmp/a\xEF\xBF\xBD" "b");
}

// A filter may be an object, whose unknown keys are ignored, or a two-element array read by
// position: name, then extensions.
TEST_F(DialogCommands, FilterObjectAndListFormsReadAlike) {
  fake->answer = paths({"/x.png"});
  value_of("open_file_dialog",
           {{"filters", Json::parse(R"([{"name":"图片","extensions":["png","jpg"],"extra":1},["压缩包",["tar.gz"]]])")}});
  ASSERT_EQ(fake->requests.size(), 1U);
  const auto& f = fake->requests[0].filters;
  ASSERT_EQ(f.size(), 2U);
  EXPECT_EQ(f[0].name, "图片");
  EXPECT_EQ(f[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(f[1].name, "压缩包");
  EXPECT_EQ(f[1].extensions, (std::vector<std::string>{"tar.gz"}));
}

// Each case pins the exact error text. With both fields missing, `name` is the one reported, and a
// valid first filter doesn't save a list whose second entry is bad.
TEST_F(DialogCommands, BadFiltersRejectTheCallWithoutShowingAnything) {
  const std::string prefix = "invalid args `filters` for command `open_file_dialog`: ";
  struct Case {
    const char* filters;
    std::string text;
  } cases[] = {
      {R"([{"name":"a"}])", "missing field `extensions`"},
      {R"([{"extensions":[]}])", "missing field `name`"},
      {R"([{}])", "missing field `name`"},
      {R"([["a"]])", "invalid length 1, expected struct FileFilter with 2 elements"},
      {R"([[]])", "invalid length 0, expected struct FileFilter with 2 elements"},
      {R"([["a",["b"],3]])", "invalid length 3, expected fewer elements in array"},
      {R"(["png"])", "invalid type: string \"png\", expected struct FileFilter"},
      {R"([{"name":5,"extensions":[]}])", "invalid type: integer `5`, expected a string"},
      {R"([{"name":"a","extensions":"png"}])", "invalid type: string \"png\", expected a sequence"},
      {R"([{"name":"a","extensions":[1]}])", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a"})", "invalid type: map, expected a sequence"},
      {R"([{"name":"a","extensions":[]}, 7])", "invalid type: integer `7`, expected struct FileFilter"},
  };
  for (const auto& c : cases) {
    Reply r = call_file_command("open_file_dialog", {{"filters", Json::parse(c.filters)}});
    EXPECT_TRUE(r.rejected) << c.filters;
    EXPECT_EQ(r.text, prefix + c.text) << c.filters;
  }
  // Filters are read before the facility is asked, so none of the rejected calls reached it.
  EXPECT_TRUE(fake->requests.empty());
}

// No parent (nullopt) differs from an empty one: "/" has none, while the bare "name" gives "".
// Trailing and doubled slashes don't count as components, so "/a/b/" and "/a//b" both give "/a".
TEST(ParentPathOf, Table) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  } cases[] = {{"", std::nullopt},    {"/", std::nullopt},  {"name", ""},    {"/a", "/"},
               {"/a/b", "/a"},        {"/a/b/", "/a"},      {"a/b", "a"},    {"/a//b", "/a"}};
  for (const auto& c : cases) EXPECT_EQ(parent_path_of(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace quoma
