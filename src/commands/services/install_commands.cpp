/*
 * Generates a set of install commands for one service from its type, its display name and a getter
 * for its implementation. The handlers share one immutable Family, which fetches the service or
 * the download manager anew on each call. Downloading, progress and cancelling meet through the
 * task id made from type and version, so a progress or cancel request finds the task that the
 * download call started. Failures resolve the call with success false and a message.
 */
#include "commands/services/install_commands.hpp"

#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"

namespace quoma {

namespace {

// Command names must outlive the table, which keys on views.
std::string_view intern(std::string text) {
  // The deque is allocated once and never freed, so the views stay good even while other statics
  // are destroyed at exit. Appending to a deque does not move its existing strings, which a vector
  // would do when it grows. The mutex covers registrations from several threads.
  static std::mutex mutex;
  static auto* names = new std::deque<std::string>;
  std::scoped_lock lock(mutex);
  names->push_back(std::move(text));
  return names->back();
}

OrderedJson task_data(const std::optional<DownloadTask>& task) {
  OrderedJson data;
  // The task key is present even without a task, as null, so the page can read data.task in both
  // cases.
  data["task"] = task ? task->to_json() : OrderedJson(nullptr);
  return data;
}

// What the commands of one service have in common. type goes into command names and task ids,
// display only into messages.
struct Family {
  std::string type;
  std::string display;
  ServiceGetter service;

  Reply versions() const {
    // The getter can fail, and then only this call fails; the next one tries again.
    auto svc = service();
    if (!svc) return fail(fmt::format("获取 {} 版本列表失败: {}", display, svc.error().message()));
    OrderedJson data;
    data["versions"] = (*svc)->versions_json();
    return Reply::value(ordered_response(true, fmt::format("获取 {} 版本列表成功", display), std::move(data)));
  }

  Reply check_installed(const std::string& version) const {
    auto svc = service();
    if (!svc) return fail(fmt::format("检查 {} 安装状态失败: {}", display, svc.error().message()));
    // The name check comes first and short-circuits, so a version such as "../x" never reaches
    // is_installed. It is reported as not installed, with success still true, because the question
    // itself was answered.
    const bool installed = is_safe_folder_name(version) && (*svc)->is_installed(version);
    OrderedJson data;
    data["installed"] = installed;
    const DownloadTexts texts = (*svc)->download_texts();
    return Reply::value(ordered_response(
        true, download_text(**svc, installed ? texts.installed : texts.not_installed, version), std::move(data)));
  }

  // Runs download_and_install for the version and replies with its outcome. An error is worded
  // with the service's own failure text, whereas an outcome with success false already carries its
  // message and is passed on unchanged.
  Reply download(const std::string& version) const {
    log::info(type, "开始下载 {} {}", display, version);
    auto svc = service();
    if (!svc) return fail(fmt::format("下载 {} 失败: {}", display, svc.error().message()));
    auto manager = global_download_manager();
    if (!manager) return fail(fmt::format("下载 {} 失败: {}", display, manager.error().message()));
    auto outcome = download_and_install(*svc, *manager, version);
    if (!outcome)
      return fail(download_text(**svc, (*svc)->download_texts().failed, version, outcome.error().message()));
    if (!outcome->success) return fail(outcome->message);
    return Reply::value(ordered_response(true, outcome->message, task_data(outcome->task)));
  }

  Reply progress(const std::string& version) const {
    auto manager = global_download_manager();
    if (!manager) return fail(fmt::format("获取 {} 下载进度失败: {}", display, manager.error().message()));
    // No task for this version is not an error: the reply is a success with task null.
    auto task = (*manager)->get_task_status(download_task_id(type, version));
    return Reply::value(ordered_response(true, fmt::format("获取 {} 下载进度成功", display), task_data(task)));
  }

  Reply cancel(const std::string& version) const {
    auto manager = global_download_manager();
    if (!manager) return fail(fmt::format("取消 {} 下载失败: {}", display, manager.error().message()));
    // The version becomes part of the task id, so it is checked first; cancel_download runs only
    // when the check passed, and whichever step failed supplies the message.
    Status st = check_folder_name(version, "版本");
    if (st) st = (*manager)->cancel_download(download_task_id(type, version));
    if (!st) return fail(fmt::format("取消 {} 下载失败: {}", display, st.error().message()));
    OrderedJson data;
    data["cancelled"] = true;
    return Reply::value(ordered_response(true, fmt::format("{} 下载已取消", display), std::move(data)));
  }

  static Reply fail(const std::string& message) { return Reply::value(ordered_response(false, message)); }
};

}  // namespace

// Adds the keys in the order success, message, data, which an ordered JSON object keeps when it is
// written out.
OrderedJson ordered_response(bool success, const std::string& message, OrderedJson data) {
  OrderedJson out;
  out["success"] = success;
  out["message"] = message;
  out["data"] = std::move(data);
  return out;
}

void register_install_commands(CommandTable& table, std::string_view type, std::string_view display,
                               ServiceGetter service) {
  // Held by shared pointer because the handlers outlive this call and all use the same data;
  // const, since calls may run at the same time.
  auto family = std::make_shared<const Family>(Family{std::string(type), std::string(display), std::move(service)});
  // Turns a member function that takes a version into a handler. The captured pointer keeps the
  // Family alive for as long as the handler exists.
  auto with_version = [family](Reply (Family::*fn)(const std::string&) const) {
    return [family, fn](const CallContext&, const Args& args) {
      return ((*family).*fn)(args.get<std::string>("version"));
    };
  };
  // With type "abc" the names are get_abc_versions, check_abc_installed, download_abc,
  // get_abc_download_progress and cancel_download_abc. Each is interned because the formatted
  // string would otherwise be gone after this statement, leaving the table with a dangling view.
  table.add({intern(fmt::format("get_{}_versions", type)), CommandMode::Task, {},
             [family](const CallContext&, const Args&) { return family->versions(); }});
  table.add({intern(fmt::format("check_{}_installed", type)), CommandMode::Task, {arg<std::string>("version")},
             with_version(&Family::check_installed)});
  table.add({intern(fmt::format("download_{}", type)), CommandMode::Task, {arg<std::string>("version")},
             with_version(&Family::download)});
  table.add({intern(fmt::format("get_{}_download_progress", type)), CommandMode::Task,
             {arg<std::string>("version")}, with_version(&Family::progress)});
  table.add({intern(fmt::format("cancel_download_{}", type)), CommandMode::Task, {arg<std::string>("version")},
             with_version(&Family::cancel)});
}

}  // namespace quoma
