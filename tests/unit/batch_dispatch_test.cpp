/*
 * Runs batches of commands through dispatch_batch and checks that a single callback delivers the
 * replies in the order of the calls, whichever command finishes first. run_batch turns that
 * callback into a blocking call by means of a promise, so the tests can look at the replies
 * directly. The other half covers the JSON on either side: read_batch_calls turns the page's
 * request into calls or refuses it, and batch_reply_text writes the replies back as one array.
 */
#include "lib/batch_dispatch.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quoma {
namespace {

// Commands that answer at different speeds and on different threads.
CommandTable batch_table() {
  CommandTable t;
  // The delay lets quick_echo, which is called after this one, finish first, so replies gathered
  // in order of completion would come out swapped.
  t.add({"slow_echo", CommandMode::Task, {arg<std::string>("text")}, [](const CallContext&, const Args& a) {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
           return Reply::value(Json{{"text", a.text("text")}});
         }});
  t.add({"quick_echo", CommandMode::Task, {arg<std::string>("text")},
         [](const CallContext&, const Args& a) { return Reply::value(Json{{"text", a.text("text")}}); }});
  t.add({"on_main", CommandMode::MainThread, {}, [](const CallContext&, const Args&) { return Reply::value(Json(1)); }});
  return t;
}

std::vector<Reply> run_batch(const CommandTable& table, std::vector<BatchCall> calls) {
  // The callback captures these locals by reference, possibly on another thread. They stay alive
  // because f.get() does not return before the callback has delivered.
  std::promise<std::vector<Reply>> p;
  auto f = p.get_future();
  int answered = 0;
  dispatch_batch(table, std::move(calls), nullptr, [&](std::vector<Reply> replies) {
    // Counted before set_value, because that call is what makes the new count visible to the
    // thread waiting in f.get().
    ++answered;
    p.set_value(std::move(replies));
  });
  auto replies = f.get();
  EXPECT_EQ(answered, 1);
  return replies;
}

TEST(BatchDispatch, OneAnswerWithEveryReplyInTheOrderOfTheCalls) {
  auto table = batch_table();
  std::vector<BatchCall> calls;
  // The third call names no known command and the fourth lacks its text argument. Both stand
  // before a good call, which shows that a failure neither stops the batch nor shifts the replies
  // after it.
  for (auto& [command, args] : std::vector<std::pair<std::string, Json>>{{"slow_echo", {{"text", "a"}}},
                                                                         {"quick_echo", {{"text", "b"}}},
                                                                         {"no_such_command", Json::object()},
                                                                         {"quick_echo", Json::object()},
                                                                         {"on_main", Json::object()}}) {
    calls.emplace_back().command = command;
    calls.back().args = args;
  }
  auto replies = run_batch(table, std::move(calls));
  ASSERT_EQ(replies.size(), 5U);
  EXPECT_EQ(replies[0].text, R"({"text":"a"})");
  EXPECT_EQ(replies[1].text, R"({"text":"b"})");
  EXPECT_TRUE(replies[2].rejected);
  EXPECT_EQ(replies[2].text, "Command no_such_command not found");
  EXPECT_TRUE(replies[3].rejected);  // its own arguments fail it, not the batch
  EXPECT_NE(replies[3].text.find("missing"), std::string::npos) << replies[3].text;
  EXPECT_EQ(replies[4].text, "1");
  // The page's form: one {ok, value, tag} or {ok, error, tag} per call.
  EXPECT_EQ(batch_reply_text({replies[0], replies[2], replies[4]}),
            R"([{"ok":true,"value":{"text":"a"},"tag":")" + reply_tag(replies[0]) +
                R"("},{"error":"Command no_such_command not found","ok":false,"tag":")" + reply_tag(replies[2]) +
                R"("},{"ok":true,"value":1,"tag":")" + reply_tag(replies[4]) + R"("}])");
  // An empty batch must still call back, with no replies; otherwise f.get() in run_batch would
  // wait forever.
  EXPECT_TRUE(run_batch(table, {}).empty());
  EXPECT_EQ(batch_reply_text({}), "[]");
}

TEST(BatchDispatch, ReadsOnlyWellFormedBatches) {
  // Absent and null arguments both become an empty object, so later code never meets a null there.
  auto calls = read_batch_calls(Json::parse(R"([{"command":"a","args":{"x":1}},{"command":"b"},{"command":"c","args":null}])"));
  ASSERT_TRUE(calls.has_value());
  ASSERT_EQ(calls->size(), 3U);
  EXPECT_EQ((*calls)[0].args, Json::parse(R"({"x":1})"));
  EXPECT_EQ((*calls)[1].args, Json::object());
  EXPECT_EQ((*calls)[2].args, Json::object());
  // A poll's tag and interval, when they are within bounds.
  auto polls = read_batch_calls(Json::parse(
      R"([{"command":"a","unless":"00ff","every":500},{"command":"b","unless":7,"every":50},)"
      R"({"command":"c","every":60001,"unless":")"
      + std::string(65, 'x') + R"("}])"));
  ASSERT_TRUE(polls.has_value());
  EXPECT_EQ((*polls)[0].unless, "00ff");
  EXPECT_EQ((*polls)[0].every, std::chrono::milliseconds(500));
  // The second call has a tag that is a number and an interval of 50, the third a tag of 65
  // characters and an interval of 60001. Such values are dropped one by one while the call itself
  // stays in the batch.
  for (std::size_t i : {1U, 2U}) {
    EXPECT_FALSE((*polls)[i].unless.has_value()) << i;
    EXPECT_FALSE((*polls)[i].every.has_value()) << i;
  }
  // By contrast, a missing or non-string command, an element that is not an object, or a value
  // that is not an array refuses the batch as a whole.
  for (const char* bad : {R"({"command":"a"})", R"([{"command":1}])", R"(["a"])", R"([{"args":{}}])", "null"})
    EXPECT_FALSE(read_batch_calls(Json::parse(bad)).has_value()) << bad;
  Json many = Json::array();
  // The "<=" makes one call more than the limit. Taking one away leaves exactly kMaxBatchCalls,
  // which is still accepted.
  for (std::size_t i = 0; i <= kMaxBatchCalls; ++i) many.push_back({{"command", "a"}});
  EXPECT_FALSE(read_batch_calls(many).has_value());
  many.erase(many.begin());
  EXPECT_TRUE(read_batch_calls(many).has_value());
}

}  // namespace
}  // namespace quoma
