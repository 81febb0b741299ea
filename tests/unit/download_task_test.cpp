/*
 * Checks a download task as a plain value, then the manager that holds such tasks in a map keyed
 * by id. The first tests build a task with create and call switch_to_next_url on it directly,
 * watching the address index, the failed addresses, the counters and the status move together. The
 * fixture tests place a ready-made task in the map through with_tasks, so no transfer is started,
 * then change it by id and read it back with get_task_status. The one start_download call passes
 * no addresses and expects an error.
 */
#include <gtest/gtest.h>

#include "manager/services/download_manager.hpp"
#include "manager/services/download_task.hpp"

namespace quoma {
namespace {

DownloadTask two_address_task() {
  return DownloadTask::create("nodejs-v1", {"https://a/x.tgz", "https://b/x.tgz"}, "/tmp/v1/x.tgz", "x.tgz", nullptr);
}

TEST(DownloadTask, NewTaskJsonHasTwelveKeysInDeclarationOrder) {
  auto callback = std::make_shared<const std::function<void(DownloadTask)>>([](DownloadTask) {});
  auto task = DownloadTask::create("nodejs-v1", {"https://a/x.tgz"}, "/tmp/v1/x.tgz", "x.tgz", callback);
  // The dumped text is compared, not parsed JSON, so key order and number form count: progress
  // written as 0 instead of 0.0 would fail. The callback is set but has no key.
  EXPECT_EQ(task.to_json().dump(),
            R"({"id":"nodejs-v1","urls":["https://a/x.tgz"],"current_url_index":0,"url":"https://a/x.tgz",)"
            R"("target_path":"/tmp/v1/x.tgz","filename":"x.tgz","total_size":0,"downloaded_size":0,)"
            R"("status":"pending","progress":0.0,"error_message":null,"failed_urls":[]})");
}

TEST(DownloadTask, EmptyAddressListGivesEmptyUrl) {
  auto task = DownloadTask::create("id", {}, "/tmp/a", "a", nullptr);
  EXPECT_EQ(task.url, "");
  // With nowhere to move, nothing is recorded as failed, unlike a switch on the last address of a
  // filled list.
  EXPECT_FALSE(task.switch_to_next_url());
  EXPECT_TRUE(task.failed_urls.empty());
}

TEST(DownloadTask, SwitchMovesOnAndResetsCounters) {
  auto task = two_address_task();
  // A new task is already pending with zero counters, so other values are set first to make the
  // reset visible.
  task.status = DownloadStatus::Downloading;
  task.total_size = 10;
  task.downloaded_size = 5;
  task.progress = 50;
  ASSERT_TRUE(task.switch_to_next_url());
  EXPECT_EQ(task.current_url_index, 1u);
  EXPECT_EQ(task.url, "https://b/x.tgz");
  EXPECT_EQ(task.failed_urls, std::vector<std::string>{"https://a/x.tgz"});
  EXPECT_EQ(task.status, DownloadStatus::Pending);
  EXPECT_EQ(task.total_size + task.downloaded_size, 0u);
  EXPECT_EQ(task.progress, 0.0);
}

TEST(DownloadTask, SwitchOnLastAddressRecordsItAndStays) {
  auto task = two_address_task();
  ASSERT_TRUE(task.switch_to_next_url());
  // Set after the first switch, which puts the status back to Pending; the refused second switch
  // must leave Downloading alone.
  task.status = DownloadStatus::Downloading;
  EXPECT_FALSE(task.switch_to_next_url());
  EXPECT_EQ(task.current_url_index, 1u);
  EXPECT_EQ(task.url, "https://b/x.tgz");
  EXPECT_EQ(task.status, DownloadStatus::Downloading);
  EXPECT_EQ(task.failed_urls, (std::vector<std::string>{"https://a/x.tgz", "https://b/x.tgz"}));
}

TEST(DownloadTask, CopyRunsTheSameCompletionAction) {
  int runs = 0;
  auto callback = std::make_shared<const std::function<void(DownloadTask)>>([&runs](DownloadTask) { ++runs; });
  auto task = DownloadTask::create("id", {"https://a"}, "/tmp/a", "a", callback);
  // The copy shares the callback through its shared_ptr, so both hold the same pointer.
  DownloadTask copy = task;
  (*copy.completion_callback)(copy);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(copy.completion_callback.get(), task.completion_callback.get());
}

TEST(DownloadStatusText, RoundTripsAllSeven) {
  for (auto s : {DownloadStatus::Pending, DownloadStatus::Downloading, DownloadStatus::Downloaded,
                 DownloadStatus::Installing, DownloadStatus::Installed, DownloadStatus::Failed,
                 DownloadStatus::Cancelled}) {
    EXPECT_EQ(parse_download_status(download_status_text(s)), s);
  }
  EXPECT_FALSE(parse_download_status("done"));
}

class DownloadManagerTasks : public ::testing::Test {
 protected:
  std::shared_ptr<DownloadManager> manager = *DownloadManager::create({});
  void put(DownloadTask task) {
    // The task's own id is the key, so putting the same id again replaces the entry.
    manager->with_tasks([&](DownloadManager::TaskMap& m) { m.insert_or_assign(task.id, task); });
  }
};

TEST_F(DownloadManagerTasks, UnknownIdIsNamedAndChangesNothing) {
  EXPECT_FALSE(manager->get_task_status("nodejs-v0"));
  EXPECT_EQ(manager->update_task_status("nodejs-v0", DownloadStatus::Failed).error().message(),
            "未找到下载任务: nodejs-v0");
  EXPECT_EQ(manager->cancel_download("nodejs-v0").error().message(), "未找到下载任务: nodejs-v0");
  EXPECT_FALSE(manager->get_task_status("nodejs-v0"));
}

TEST_F(DownloadManagerTasks, UpdateKeepsOrReplacesErrorMessage) {
  put(two_address_task());
  ASSERT_TRUE(manager->update_task_status("nodejs-v1", DownloadStatus::Failed, "first"));
  // No message is passed here, so "first" stays; the next update passes one and replaces it.
  ASSERT_TRUE(manager->update_task_status("nodejs-v1", DownloadStatus::Installing));
  EXPECT_EQ(manager->get_task_status("nodejs-v1")->error_message, "first");
  ASSERT_TRUE(manager->update_task_status("nodejs-v1", DownloadStatus::Installed, "second"));
  auto task = manager->get_task_status("nodejs-v1");
  EXPECT_EQ(task->error_message, "second");
  EXPECT_EQ(task->status, DownloadStatus::Installed);
}

TEST_F(DownloadManagerTasks, AdvanceLeavesCancelledTaskCancelled) {
  put(two_address_task());
  ASSERT_TRUE(manager->cancel_download("nodejs-v1"));
  auto advanced = manager->advance_task_status("nodejs-v1", DownloadStatus::Installed);
  ASSERT_TRUE(advanced);
  // Two answers in one: the outer result says the task was found, the inner false that its status
  // did not move.
  EXPECT_FALSE(*advanced);
  EXPECT_EQ(manager->get_task_status("nodejs-v1")->status, DownloadStatus::Cancelled);
}

TEST_F(DownloadManagerTasks, StartWithNoAddressesRegistersNothing) {
  auto st = manager->start_download("nodejs-v2", {}, "/tmp", "a.tgz", Overwrite::Yes, nullptr);
  EXPECT_EQ(st.error().message(), "下载URL列表不能为空");
  EXPECT_FALSE(manager->get_task_status("nodejs-v2"));
}

}  // namespace
}  // namespace quoma
