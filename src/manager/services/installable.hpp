#pragma once
// What every installable service shares: the road of a download and its install task,
// the archive check, and the standard unpacking. A service describes itself through
// InstallableService; the five install commands (versions, installed check, download,
// progress, cancel) are registered once for it by register_install_commands
// (commands/services/install_commands.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "manager/services/download_manager.hpp"
#include "manager/services/sources.hpp"
#include "types/serde.hpp"

namespace quoma {

struct DownloadInfo {
  std::vector<std::string> urls;
  std::string filename;
};

// The download command's texts; "{name}", "{version}" and "{error}" are filled in. The
// defaults are those of Node.js and the database services; Python replaces some.
struct DownloadTexts {
  bool installed_is_success = true;
  std::string already_installed = "{name} {version} 已经安装";
  std::string download_failed = "下载失败: {error}";
  std::string task_missing = "无法获取下载任务状态";
  std::string downloaded = "{name} {version} 下载完成";
  std::string failed = "下载 {name} 失败: {error}";
  // check_{type}_installed's message for an installed and a missing version.
  std::string installed = "{name} 已安装";
  std::string not_installed = "{name} 未安装";
};

// Polled by install steps; an error (the cancellation) stops the install.
using StopCheck = std::function<Status()>;
// A step that fills or completes a version's tree, given the folder it is built in.
using TreeStep = std::function<Status(const std::filesystem::path& tree)>;

class InstallableService {
 public:
  virtual ~InstallableService() = default;
  virtual std::string_view type() const = 0;          // "nodejs": task ids, command names
  virtual std::string_view display_name() const = 0;  // "Node.js": messages
  virtual OrderedJson versions_json() const = 0;
  virtual Result<std::filesystem::path> get_install_path(const std::string& version) const = 0;
  // Installed when services/{type}/{version} holds the type's program of kInstalledPrograms
  // (install_folders.hpp).
  virtual bool is_installed(const std::string& version) const;
  virtual Result<DownloadInfo> build_download_info(const std::string& version) const = 0;
  // The resolved sources, for the archive check's expected digest.
  virtual ServiceSources sources() const = 0;
  // The sources of one version, where they differ by version (MySQL's release series).
  virtual ServiceSources sources_for(const std::string& /*version*/) const { return sources(); }
  // The install task's own steps after the archive check: unpack, remove the archive,
  // finish the tree.
  virtual Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) = 0;
  // Steps after install_archive that cannot fail the install (MongoDB's shell tool, which
  // it fetches through the same task): a text they return becomes the installed task's
  // error_message. They may look at `stop` and return early; the install task then sees
  // the cancellation itself.
  virtual std::optional<std::string> install_extras(DownloadManager& manager, const DownloadTask& task,
                                                    const std::string& version, const StopCheck& stop);
  virtual DownloadTexts download_texts() const { return {}; }
};

// A service whose versions live in services/{type}/{version} (a version that is not a
// single folder name is refused): the servers.
class FolderInstallable : public InstallableService {
 public:
  Result<std::filesystem::path> get_install_path(const std::string& version) const override;
};

// A text of DownloadTexts with its placeholders filled.
std::string download_text(const InstallableService& service, const std::string& text, const std::string& version,
                          const std::string& error = {});

struct DownloadOutcome {
  bool success = false;
  std::string message;
  std::optional<DownloadTask> task;
};

// The download road: installed check, addresses, a digest source for the archive (an
// archive without one is refused before any request), registration, transfer; the
// completion action starts the install task on the worker pool. Error only when the
// service cannot build its addresses or folders.
Result<DownloadOutcome> download_and_install(const std::shared_ptr<InstallableService>& service,
                                             const std::shared_ptr<DownloadManager>& manager,
                                             const std::string& version);

// The install task: installing, archive check, the service's steps, then installed or
// failed ("安装失败: {}"). A failure or a cancellation (which ends it cancelled) removes
// what the run made: a tree it put in place of the version's folder, the archive, and the
// folders its download made (DownloadManager::discard_run).
void run_install_task(const std::shared_ptr<InstallableService>& service,
                      const std::shared_ptr<DownloadManager>& manager, DownloadTask task, std::string version);

// Expected digest (pinned by archive name, else from the checksum list or the feed; see
// archive_digest.hpp) against the digest taken while the archive streamed. `extra` fills
// further placeholders of the checksum list's or feed's address.
Status verify_archive(const DownloadTask& task, const ServiceSources& sources, const std::string& version,
                      const HttpClient& client, const std::vector<std::pair<std::string, std::string>>& extra = {});

// Builds a version's tree in a scratch folder beside `install_dir` and moves it into place
// only when it is complete: `unpack` fills the scratch folder, `finish` (when set)
// completes it (program permissions, say), `stop` is asked once more. The complete tree
// then replaces `install_dir` with whatever it held, the downloaded archive included.
// On any failure, the cancellation included, the scratch folder is removed and
// `install_dir` keeps what it held (the install task then removes the archive), so a
// version is never found installed with a partial tree. Scratch folders that a killed process left behind
// are removed first.
Status install_tree(const std::filesystem::path& install_dir, const TreeStep& unpack, const TreeStep& finish,
                    const StopCheck& stop);

// The most bytes an archive may unpack to: maxUnpackedRatio (the sources file's setting,
// default 20) times the archive's size, and never less than 16 MiB.
std::uint64_t unpack_limit(const std::filesystem::path& archive);

// The standard unpacking by the archive's name through install_tree: .tar.gz/.tar.xz with
// the top folder dropped, .zip with the layout rules of extract_zip_into, within
// unpack_limit; `finish` completes the tree. Other names are left alone (nothing is
// installed). The archive is gone afterwards.
Status unpack_standard(const DownloadTask& task, const std::filesystem::path& install_dir, const StopCheck& stop,
                       const TreeStep& finish = {});

// Whether a link to a regular file counts as one.
enum class LinkedFiles { Count, Skipped };

// The first regular file of `tree` named one of `names`, depth first in the order the
// file system lists each folder, never descending through links; the walk stops at the
// first folder it cannot read. For a server program an archive nests somewhere.
std::optional<std::filesystem::path> find_named_file(const std::filesystem::path& tree,
                                                     std::initializer_list<std::string_view> names,
                                                     LinkedFiles linked);

// Gives mode 0755 to every regular file directly in `dir` (a link counts only when it
// resolves to a regular file inside `root`). A missing `dir` is fine.
Status make_files_executable(const std::filesystem::path& dir, const std::filesystem::path& root);

}  // namespace quoma
