/*
 * Checks the way of a page call from its JSON arguments through the argument checks and the
 * handler to its one reply. Most tests build a small table whose handlers echo or record what they
 * were given, then dispatch by name and wait on a promise that the reply callback fills. Task
 * handlers run on the global worker pool and main-thread ones inline, with the option of handing
 * their rest to a worker. Pool and log sinks are shared by the whole process, so tests that count
 * answers or records wait for the pool to be idle before they look.
 */
#include "lib/dispatcher.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "command_names.hpp"
#include "core/log.hpp"
#include "core/shown_text.hpp"
#include "core/worker_pool.hpp"
#include "types/json_depth.hpp"
#include "types/response.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {

// Runs one call and waits for its reply.
Reply call_dispatcher(const CommandTable& table, const std::string& name, Json args) {
  std::promise<Reply> p;
  auto f = p.get_future();
  bool handled = dispatch_command(table, name, std::move(args), nullptr,
                                  [&p](Reply r) { p.set_value(std::move(r)); });
  // An unknown name makes dispatch_command return false. Waiting on the promise would then hang,
  // so the rejection is built here from the text function, and the table cases can treat unknown
  // names like other refusals.
  if (!handled) return Reply::reject(not_found_text(name));
  return f.get();
}

// Replies with the name of the command that ran, so an accepted call shows that its arguments
// passed the checks and the right entry was reached.
Reply echo(const CallContext& ctx, const Args&) { return Reply::value(Json{{"ran", ctx.command}}); }

// Entries chosen for their parameter lists: a required string, integers of three widths, optional
// values and an app handle. The order within a list matters, because the arguments are checked in
// that order and the first failure is the one answered.
CommandTable sample_table() {
  CommandTable t;
  t.add({"download_nodejs", CommandMode::Task, {arg<std::string>("version")}, echo});
  t.add({"set_mysql_port", CommandMode::Task,
         {arg<std::string>("environmentId"), arg<std::uint16_t>("port")}, echo});
  t.add({"set_postgresql_port", CommandMode::Task, {arg<std::int64_t>("port")}, echo});
  t.add({"issue_certificate", CommandMode::Task,
         {opt<std::vector<std::string>>("subjectAltNames"), arg<std::int32_t>("validityDays")},
         [](const CallContext&, const Args& a) {
           auto sans = a.opt<std::vector<std::string>>("subjectAltNames");
           // A missing optional list is written as null, which lets the tests tell it from an
           // empty one.
           return Reply::value(Json{{"sans", sans ? Json(*sans) : Json()},
                                    {"days", a.get<std::int32_t>("validityDays")}});
         }});
  // The handle is declared like an argument but not looked up in the page's JSON: an empty object
  // is accepted although it has no appHandle key.
  t.add({"open_folder_dialog", CommandMode::Task,
         {app_handle_arg(), opt<std::string>("title"), opt<std::string>("defaultPath")},
         [](const CallContext&, const Args& a) {
           return Reply::value(Json{{"title", a.opt<std::string>("title").value_or("<none>")}});
         }});
  // An exception that leaves a handler must still answer the call; the expected rejection is the
  // command's name, a colon and the exception's text.
  t.add({"throws", CommandMode::Task, {},
         [](const CallContext&, const Args&) -> Reply { throw std::runtime_error("boom"); }});
  return t;
}

TEST(Dispatcher, RejectionTexts) {
  auto table = sample_table();
  struct Case {
    std::string name;
    Json args;
    std::string rejection;
  };
  // A wrong JSON type and a number out of range get different texts. For a u16, 70000 and -1 are
  // invalid values, while the string "3306" is an invalid type and is not converted. 5432.0 is
  // refused for an i64 although it is a whole number, because JSON holds it as floating point.
  // 2147483648 is one more than an i32 can hold. Names are matched with their case, so
  // Download_nodejs is unknown.
  const Case cases[] = {
      {"get_all_environmentz", Json::object(), "Command get_all_environmentz not found"},
      {"Download_nodejs", Json::object(), "Command Download_nodejs not found"},
      {"download_nodejs", Json::object(),
       "invalid args `version` for command `download_nodejs`: command download_nodejs missing "
       "required key version"},
      {"download_nodejs", Json{{"version", 20}},
       "invalid args `version` for command `download_nodejs`: invalid type: integer `20`, "
       "expected a string"},
      {"download_nodejs", Json{{"version", nullptr}},
       "invalid args `version` for command `download_nodejs`: invalid type: null, expected a "
       "string"},
      {"set_mysql_port", Json{{"environmentId", "e"}, {"port", 70000}},
       "invalid args `port` for command `set_mysql_port`: invalid value: integer `70000`, "
       "expected u16"},
      {"set_mysql_port", Json{{"environmentId", "e"}, {"port", -1}},
       "invalid args `port` for command `set_mysql_port`: invalid value: integer `-1`, "
       "expected u16"},
      {"set_mysql_port", Json{{"environmentId", "e"}, {"port", "3306"}},
       "invalid args `port` for command `set_mysql_port`: invalid type: string \"3306\", "
       "expected u16"},
      // The first failing argument is the one reported.
      {"set_mysql_port", Json{{"port", 70000}},
       "invalid args `environmentId` for command `set_mysql_port`: command set_mysql_port "
       "missing required key environmentId"},
      {"set_postgresql_port", Json{{"port", 5432.5}},
       "invalid args `port` for command `set_postgresql_port`: invalid type: floating point "
       "`5432.5`, expected i64"},
      {"set_postgresql_port", Json{{"port", 5432.0}},
       "invalid args `port` for command `set_postgresql_port`: invalid type: floating point "
       "`5432.0`, expected i64"},
      {"issue_certificate", Json{{"validityDays", 2147483648LL}},
       "invalid args `validityDays` for command `issue_certificate`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"issue_certificate", Json{{"subjectAltNames", {"a", 1}}, {"validityDays", 1}},
       "invalid args `subjectAltNames` for command `issue_certificate`: invalid type: integer "
       "`1`, expected a string"},
      {"throws", Json::object(), "throws: boom"},
  };
  for (const auto& c : cases) {
    Reply r = call_dispatcher(table, c.name, c.args);
    EXPECT_TRUE(r.rejected) << c.name << " " << c.args.dump();
    EXPECT_EQ(r.text, c.rejection) << c.args.dump();
  }
}

TEST(Dispatcher, AcceptedArguments) {
  auto table = sample_table();
  struct Case {
    std::string name;
    Json args;
    std::string reply;
  };
  // The limits themselves pass: 65535 is the largest u16. Only the type's range is checked here,
  // so -3 days reaches the handler. For an optional argument null counts as missing, whereas a
  // required string refuses null.
  const Case cases[] = {
      // Extra keys, a stray appHandle among them, are ignored.
      {"download_nodejs", Json{{"version", "v20.1.0"}, {"appHandle", 1}, {"x", {1, 2}}},
       R"({"ran":"download_nodejs"})"},
      {"set_mysql_port", Json{{"environmentId", "e"}, {"port", 65535}}, R"({"ran":"set_mysql_port"})"},
      {"issue_certificate", Json{{"validityDays", -3}}, R"({"days":-3,"sans":null})"},
      {"issue_certificate", Json{{"validityDays", 1}, {"subjectAltNames", nullptr}},
       R"({"days":1,"sans":null})"},
      {"issue_certificate", Json{{"validityDays", 1}, {"subjectAltNames", {"a.test"}}},
       R"({"days":1,"sans":["a.test"]})"},
      {"open_folder_dialog", Json::object(), R"({"title":"<none>"})"},
      {"open_folder_dialog", Json{{"title", "选择"}}, R"({"title":"选择"})"},
  };
  for (const auto& c : cases) {
    Reply r = call_dispatcher(table, c.name, c.args);
    EXPECT_FALSE(r.rejected) << c.name << ": " << r.text;
    EXPECT_EQ(r.text, c.reply);
  }
}

TEST(Dispatcher, MainThreadCommandsRunInlineAndTasksOnWorkers) {
  CommandTable t;
  // Atomic because the task's handler writes its thread id on a worker while the test reads it on
  // its own thread.
  std::atomic<std::thread::id> main_seen, task_seen;
  t.add({"get_app_config", CommandMode::MainThread, {}, [&](const CallContext&, const Args&) {
           main_seen = std::this_thread::get_id();
           return Reply::value(Json::object());
         }});
  t.add({"get_all_environments", CommandMode::Task, {}, [&](const CallContext&, const Args&) {
           task_seen = std::this_thread::get_id();
           return Reply::value(Json::object());
         }});
  // A plain bool is enough: the callback of a main-thread command runs on this thread before
  // dispatch_command returns, which is what the next check proves.
  bool resolved_before_return = false;
  dispatch_command(t, "get_app_config", Json::object(), nullptr,
                   [&](Reply) { resolved_before_return = true; });
  EXPECT_TRUE(resolved_before_return);
  EXPECT_EQ(main_seen.load(), std::this_thread::get_id());
  // Waits for the reply, so task_seen has been written before it is compared.
  call_dispatcher(t, "get_all_environments", Json::object());
  EXPECT_NE(task_seen.load(), std::this_thread::get_id());
}

// A main-thread command that hands its long part to a worker: decided inline, answered once,
// by the worker, with the worker's reply; a failure there still answers the call.
TEST(Dispatcher, AMainThreadCommandCanFinishOnAWorker) {
  CommandTable t;
  std::atomic<std::thread::id> rest_seen;
  // Holds the worker's part back until the test has seen that no answer has come. Without this
  // gate the worker could finish first and the check for zero answers would fail by chance.
  std::promise<void> release;
  auto released = release.get_future().share();
  t.add({"set_app_config", CommandMode::MainThread, {}, [&](const CallContext& ctx, const Args&) {
           ctx.continue_on_worker([&, released] {
             released.wait();
             rest_seen = std::this_thread::get_id();
             return Reply::value(Json{{"moved", true}});
           });
           // The first hand-off wins. Were this one run as well, the call would get a second
           // answer, which the count at the end would show.
           ctx.continue_on_worker([] { return Reply::reject("a second hand-off is ignored"); });
           // Tells the dispatcher that the returned value is not the answer and that the worker
           // will give it.
           return Reply::later();
         }});
  // Both parts throw, and only the worker's exception may reach the caller: once the work is
  // handed on, the handler's own failure must not answer too. The expected text is therefore "disk
  // gone".
  t.add({"get_app_config", CommandMode::MainThread, {}, [](const CallContext& ctx, const Args&) -> Reply {
           ctx.continue_on_worker([]() -> Reply { throw std::runtime_error("disk gone"); });
           throw std::runtime_error("after the hand-off: the worker answers");
         }});
  std::atomic<int> answers{0};
  std::promise<Reply> answered;
  dispatch_command(t, "set_app_config", Json::object(), nullptr, [&](Reply r) {
    // Counted before the promise is filled, so the count already includes this answer when the
    // waiting test wakes up.
    ++answers;
    answered.set_value(std::move(r));
  });
  EXPECT_EQ(answers.load(), 0) << "not answered before the worker's part has ended";
  release.set_value();
  EXPECT_EQ(answered.get_future().get().text, R"({"moved":true})");
  EXPECT_NE(rest_seen.load(), std::this_thread::get_id());
  // The first answer alone doesn't prove there is no second. Only once the workers are idle would
  // a late one have been counted.
  WorkerPool::global().wait_idle();
  EXPECT_EQ(answers.load(), 1);

  Reply failed = call_dispatcher(t, "get_app_config", Json::object());
  EXPECT_TRUE(failed.rejected);
  EXPECT_EQ(failed.text, "get_app_config: disk gone");
}

TEST(Dispatcher, ConcurrentCallsOfOneCommandAreAllAnswered) {
  CommandTable t;
  std::atomic<int> inside{0}, peak{0};
  t.add({"get_nodejs_download_progress", CommandMode::Task, {}, [&](const CallContext&, const Args&) {
           int now = ++inside;
           int p = peak.load();
           // Raises peak to now unless another thread has already recorded as much. A failed
           // exchange reloads p with the current peak, so a handler that is third in retries over
           // a stored 2 but stops once it reads 3 or more.
           while (now > p && !peak.compare_exchange_weak(p, now)) {}
           // Each stays until all eight are in (bounded): a pool that made one wait for
           // another would leave the peak below eight, however loaded the machine.
           test::eventually([&] { return peak.load() >= 8; });
           --inside;
           return Reply::value(Json::object());
         }});
  std::vector<std::future<Reply>> replies;
  // Sized once, before the callbacks take references to the elements; a vector that grew in
  // between would move the promises away from under them.
  std::vector<std::promise<Reply>> promises(8);
  for (auto& p : promises) {
    replies.push_back(p.get_future());
    dispatch_command(t, "get_nodejs_download_progress", Json::object(), nullptr,
                     [&p](Reply r) { p.set_value(std::move(r)); });
  }
  // Collecting all eight replies also keeps the promises, the counters and the table alive for as
  // long as handlers use them.
  for (auto& f : replies) EXPECT_FALSE(f.get().rejected);
  // Blocking handlers do not wait for each other: the pool grows instead.
  EXPECT_EQ(peak.load(), 8);
}

TEST(CommandTable, HoldsOnlyKnownNamesWithTheirModes) {
  const std::set<std::string> main_thread = {"get_app_config", "set_app_config",
                                             "open_app_config_folder"};
  const auto& known = test::known_command_names();
  // Pins the size of the list, so a name added or dropped there has to be counted here too. The
  // list spells out 53 names and its loops and inserts add 35, 25, 18, 2 and 11, which makes 144;
  // since it is a set, a name written twice would leave the sum short.
  ASSERT_EQ(known.size(), 144u);  // the page's 139 commands, the keychain pair, list_terminals, the servers' usage, the removal question
  // Goes from the table to the list only: a registered name must be known, but a known name that
  // isn't registered passes.
  for (auto name : command_table().names()) {
    std::string n(name);
    EXPECT_TRUE(known.count(n)) << "unknown command in table: " << n;
    const auto* entry = command_table().find(name);
    ASSERT_NE(entry, nullptr);
    // Compares both ways: a listed command registered as a task fails, and so does an unlisted one
    // registered for the main thread.
    EXPECT_EQ(entry->mode == CommandMode::MainThread, main_thread.count(n) == 1) << n;
  }
}

// Every reply goes through one cut: a message quoting a long input keeps its head alone,
// whichever way the command built the message and whichever thread answered.
TEST(Dispatcher, ARepliesEchoOfALongInputIsCut) {
  const std::string huge(1 << 20, 'p');
  const std::string head = huge.substr(0, kShownInputLimit);
  // Every sixth byte is a quotation mark, so the handler that escapes them produces text in which
  // the input no longer appears byte for byte.
  std::string quoted;
  while (quoted.size() < huge.size()) quoted += "ppppp\"";
  CommandTable t;
  // Resolves the call with a failure message, unlike delete_service_data below, which rejects with
  // bare text. The cut has to work for both forms.
  const auto failing = [](std::string message) { return Reply::value(CommandResponse::fail(std::move(message))); };
  t.add({"set_mysql_data_path", CommandMode::Task, {arg<std::string>("dataPath")}, [&](const CallContext&, const Args& a) {
           return failing("设置数据目录失败: 数据目录必须是绝对路径: \"" + a.get<std::string>("dataPath") + "\"");
         }});
  t.add({"delete_service_data", CommandMode::Task, {arg<std::string>("environmentId")}, [&](const CallContext&, const Args& a) {
           return Reply::reject("环境不存在: " + a.get<std::string>("environmentId"));
         }});
  // Quoted with escapes, the echo is not the input's bytes: the message is cut as a whole.
  t.add({"open_in_file_manager", CommandMode::Task, {arg<std::string>("path")}, [&](const CallContext&, const Args& a) {
           std::string escaped;
           for (char c : a.get<std::string>("path")) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
           return failing("路径不存在: " + escaped);
         }});
  t.add({"set_app_config", CommandMode::MainThread, {arg<std::string>("quomaFolder")}, [&](const CallContext& ctx, const Args& a) {
           // The long input is quoted twice and the answer comes from a worker, so the cut must
           // cover each occurrence and must also apply to replies given after a hand-off.
           ctx.continue_on_worker([folder = a.get<std::string>("quomaFolder"), failing] {
             return failing("数据目录无效: " + folder + "；" + folder);
           });
           return Reply::later();
         }});
  struct Case {
    const char* command;
    Json args;
    std::string starts;
  };
  const Case cases[] = {
      {"set_mysql_data_path", {{"dataPath", huge}}, "设置数据目录失败: 数据目录必须是绝对路径: \"" + head + "…"},
      {"delete_service_data", {{"environmentId", huge}}, "环境不存在: " + head + "…"},
      {"open_in_file_manager", {{"path", quoted}}, "路径不存在: ppppp\\\"ppppp\\\""},
      {"set_app_config", {{"quomaFolder", huge}}, "数据目录无效: " + head + "…"},
  };
  for (const auto& c : cases) {
    const Reply r = call_dispatcher(t, c.command, c.args);
    EXPECT_LT(r.text.size(), 8192u) << c.command;
    // A rejection is the message itself, while a resolved reply is JSON with the message inside.
    const std::string message = r.rejected ? r.text : Json::parse(r.text)["message"].get<std::string>();
    // rfind from position 0 matches at the start only, so this is a prefix test that does not
    // search a long text. The quoted case gives just its first bytes, because its cut falls in the
    // escaped message and not after a fixed part of the input.
    EXPECT_EQ(message.rfind(c.starts, 0), 0u) << c.command << ": " << message.substr(0, 400);
    EXPECT_NE(message.find("已截断"), std::string::npos) << c.command;
  }
  // Cut in a short reply too; a short input and a long reply that quotes none stay whole.
  const std::string long_id(1000, 'i');
  t.add({"delete_environment", CommandMode::Task, {arg<std::string>("environmentId")}, [&](const CallContext&, const Args& a) {
           return failing("环境不存在: " + a.get<std::string>("environmentId"));
         }});
  EXPECT_EQ(Json::parse(call_dispatcher(t, "delete_environment", {{"environmentId", long_id}}).text)["message"],
            "环境不存在: " + long_id.substr(0, kShownInputLimit) + cut_mark(long_id));
  // The megabyte here comes from the handler's data and the only input is "a", so there is nothing
  // quoted to shorten and the content must arrive unchanged.
  t.add({"get_file", CommandMode::Task, {arg<std::string>("name")}, [&](const CallContext&, const Args&) {
           return Reply::value(CommandResponse::ok("读取成功", Json{{"content", huge}}));
         }});
  EXPECT_EQ(Json::parse(call_dispatcher(t, "get_file", {{"name", "a"}}).text)["data"]["content"], huge);
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

// Arguments deeper than the limit, wherever the depth is: refused with one answer before
// the handler or the cut of replies looks at them.
TEST(Dispatcher, ArgumentsTooDeepAreRefusedBeforeTheCommandRuns) {
  std::atomic<int> ran = 0;
  CommandTable t;
  t.add({"delete_environment", CommandMode::Task, {arg<std::string>("environmentId")}, [&](const CallContext&, const Args&) {
           ++ran;
           return Reply::value(CommandResponse::ok("删除成功"));
         }});
  t.add({"set_app_config", CommandMode::MainThread, {}, [&](const CallContext&, const Args&) {
           ++ran;
           return Reply::value(CommandResponse::ok("设置成功"));
         }});
  // `levels` nested lists, built from the inside out without recursion.
  const auto lists = [](std::size_t levels) {
    // One level is the empty list itself and each round wraps it once more, so three levels give
    // [[[]]].
    Json value = Json::array();
    for (std::size_t i = 1; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
  };
  // Moved, never copied: a copy recurses once per level.
  const auto args = [&](const char* command, std::size_t levels) {
    Json out = Json::object();
    // The required argument is supplied so that depth is the only reason left for a refusal; the
    // deep value sits under zz, which neither command declares.
    if (std::string_view(command) == "delete_environment") out["environmentId"] = "e1";
    out["zz"] = lists(levels);
    return out;
  };
  struct Case {
    const char* command;
    std::size_t levels;
    bool refused;
  };
  const Case cases[] = {
      // An undeclared key, far deeper than any stack would take.
      {"delete_environment", 100000, true},
      {"set_app_config", 100000, true},
      // The argument object is level 1: 127 levels below it are the most accepted.
      {"delete_environment", kMaxArgumentDepth, true},
      {"delete_environment", kMaxArgumentDepth - 1, false},
  };
  for (const auto& c : cases) {
    ran = 0;
    std::atomic<int> answers = 0;
    std::promise<Reply> p;
    ASSERT_TRUE(dispatch_command(t, c.command, args(c.command, c.levels), nullptr, [&](Reply r) {
      // Only the first answer fills the promise, as setting it twice would throw. A second one
      // still raises the count and fails the check below.
      if (++answers == 1) p.set_value(std::move(r));
    }));
    const Reply r = p.get_future().get();
    // The callback refers to locals of this loop round, and a late answer or a late run of the
    // handler would only show once the pool has nothing left to do.
    WorkerPool::global().wait_idle();
    EXPECT_EQ(answers, 1) << c.command;
    EXPECT_EQ(ran, c.refused ? 0 : 1) << c.command;
    if (!c.refused) continue;
    EXPECT_TRUE(r.rejected);
    EXPECT_EQ(r.text, std::string("invalid args for command `") + c.command + "`: recursion limit exceeded");
    // The direct way of running a command returns its reply instead of calling back, and it must
    // apply the same depth limit with the same text. The handler's count staying at 0 shows that
    // it was not entered this way either.
    auto here = run_command_here(t, "delete_environment", args("delete_environment", c.levels), nullptr);
    ASSERT_TRUE(here.has_value());
    EXPECT_EQ(here->text, "invalid args for command `delete_environment`: recursion limit exceeded");
    EXPECT_EQ(ran, 0);
  }
}

// A log record quotes a command's inputs as its reply does, on the command's thread and in
// the work it hands on; a record over the limit is cut whatever it holds.
TEST(Dispatcher, ALogRecordQuotesTheCommandsInputsCut) {
  // Guards records, since the sink is called from the command's thread, from the work it spawned
  // and from the test's own thread.
  std::mutex mutex;
  std::vector<std::string> records;
  // Removes sinks attached elsewhere, so the records counted below pass through this one alone.
  // The sink holds references to locals and has to be detached again before the test ends.
  log::detach_all();
  log::attach([&](const log::Record& r) {
    std::scoped_lock lock(mutex);
    records.push_back(r.message);
  });
  const std::string huge(1 << 20, 'v');
  const std::string cut = huge.substr(0, kShownInputLimit) + cut_mark(huge);
  std::promise<void> task_done;
  CommandTable t;
  t.add({"download_nodejs", CommandMode::Task, {arg<std::string>("version")}, [&](const CallContext&, const Args& a) {
           // The handler sees the whole input; the shortening happens when the record is made, so
           // no call to the log needs to cut its values itself.
           const std::string version = a.get<std::string>("version");
           log::info("nodejs", "开始下载 Node.js {}", version);
           WorkerPool::global().spawn([&, version] {
             log::info("nodejs", "下载失败 {}: {}", version, version);
             // Signalled after the record is written. The test waits for it before logging its own
             // two records, which fixes the order in which the four are compared.
             task_done.set_value();
           });
           return Reply::value(CommandResponse::ok("下载已开始"));
         }});
  call_dispatcher(t, "download_nodejs", {{"version", huge}});
  task_done.get_future().wait();
  log::info("m", "{}", std::string(100000, 'x'));  // no command's input: the limit alone
  log::info("m", "{}", std::string(5000, '\n'));   // escapes lengthen it fourfold
  WorkerPool::global().wait_idle();
  log::detach_all();
  std::scoped_lock lock(mutex);
  // Exactly four: two from the command and its spawned work and two from the test. A further
  // record made along the way would fail here before the positions are compared.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], "开始下载 Node.js " + cut);
  EXPECT_EQ(records[1], "下载失败 " + cut + ": " + cut);
  for (std::size_t i = 2; i < 4; ++i) {
    // The limit applies to the text as recorded, after escaping: 5000 newlines become about 20000
    // characters. Up to 64 bytes beyond the limit are accepted, and the record must also contain
    // the mark that says it was cut.
    EXPECT_LE(records[i].size(), kMessageLimit + 64) << i;
    EXPECT_NE(records[i].find("已截断"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace quoma
