/*
 * Offers a fixed list of Python versions, says where their standalone builds are downloaded from,
 * and unpacks a downloaded build into its version's folder. A download reaches install_archive as
 * a task, whose target path goes on to extract_and_install. That picks the unpacking options from
 * the extension and hands python_entry_path to the extractor to place the entries. The archive is
 * deleted last, once the tree is installed.
 */
#include "manager/services/python/python.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "manager/services/archive_extract.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Both bases end in a slash because "{archive}" is appended directly. The release tag in them
// recurs in the archive pattern and the digest keys of builtin_sources, so these change together.
constexpr const char* kPythonRelease = "https://github.com/indygreg/python-build-standalone/releases/download/20231002/";
constexpr const char* kMirror = "https://registry.npmmirror.com/-/binary/python-build-standalone/20231002/";

// The part after the last dot of the file name.
std::optional<std::string> extension_of(const fs::path& archive) {
  // Only the last suffix counts: "x.tar.gz" gives "gz", while "x.tgz" gives "tgz", which
  // extract_and_install refuses.
  std::string name = archive.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

const std::vector<PythonVersion>& PythonService::get_available_versions() {
  // Built on the first call and kept until exit, so the returned reference stays valid for
  // callers.
  static const std::vector<PythonVersion> versions{
      {"3.12.0", "2023-10-02"}, {"3.11.6", "2023-10-02"}, {"3.10.13", "2023-08-24"},
      {"3.9.18", "2023-08-24"}, {"3.8.18", "2023-08-24"},
  };
  return versions;
}

OrderedJson PythonService::versions_json() const {
  return dated_versions_json(get_available_versions(), VersionKeys::VersionFirst);
}

ServiceSources PythonService::builtin_sources() {
  // Digest keys are whole archive names, as the pattern reads with the version filled in; a key
  // that differs in one character would match no archive.
  return {
      {std::string(kPythonRelease) + "{archive}", std::string(kMirror) + "{archive}"},
      "cpython-{version}+20231002-x86_64-unknown-linux-gnu-install_only.tar.gz",
      // Digests that independent records agree on; the others come from the release's
      // checksum list.
      {
          {"cpython-3.12.0+20231002-x86_64-unknown-linux-gnu-install_only.tar.gz",
           "e51a5293f214053ddb4645b2c9f84542e2ef86870b8655704367bd4b29d39fe9"},
          {"cpython-3.11.6+20231002-x86_64-unknown-linux-gnu-install_only.tar.gz",
           "ee37a7eae6e80148c7e3abc56e48a397c1664f044920463ad0df0fc706eacea8"},
          {"cpython-3.10.13+20231002-x86_64-unknown-linux-gnu-install_only.tar.gz",
           "5d0429c67c992da19ba3eb58b3acd0b35ec5e915b8cae9a4aa8ca565c423847a"},
          {"cpython-3.9.18+20231002-x86_64-unknown-linux-gnu-install_only.tar.gz",
           "f3ff38b1ccae7dcebd8bbf2e533c9a984fac881de0ffd1636fbb61842bd924de"},
      },
      std::string(kPythonRelease) + "SHA256SUMS",
  };
}

ServiceSources PythonService::sources() const { return resolve_sources("python", builtin_sources()); }

DownloadTexts PythonService::download_texts() const {
  DownloadTexts texts;
  texts.installed_is_success = false;
  texts.already_installed = "Python 已安装";
  texts.download_failed = "Python {version} 下载失败: {error}";
  texts.task_missing = "Python {version} 下载任务未找到";
  return texts;
}

// "python/bin/python3" becomes "bin/python3", and "python//lib/./x" becomes "lib/x". "python/" has
// a single component and yields nothing.
std::optional<fs::path> python_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // With a trailing slash, start equals the size once: substr then gives an empty part, which is
  // skipped, and the next start ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // A leading "." is a component of its own; later ones and empty steps are not.
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  fs::path rel;
  for (size_t i = 1; i < parts.size(); ++i) {
    // One such step rejects the whole entry instead of being resolved: "python/../x" yields
    // nothing.
    if (parts[i] == "..") return std::nullopt;
    rel /= fs::path(std::string(parts[i]));
  }
  return rel;
}

Status PythonService::extract_and_install(const std::string& version, const fs::path& archive,
                                          const StopCheck& stop) const {
  auto dir = get_install_path(version);
  if (!dir) return std::move(dir).error();
  const auto ext = extension_of(archive);
  ExtractOptions options;
  options.should_stop = stop;
  options.entry_path = python_entry_path;
  options.max_bytes = unpack_limit(archive);
  if (ext == "gz" || ext == "xz") {
    options.plain_files = false;
  } else if (ext == "zip") {
    options.plain_files = true;
  } else {
    // Returned before install_tree runs, so an unknown format leaves the version's folder as it
    // was.
    return Error("不支持的压缩格式");
  }
  auto unpack = [&](const fs::path& tree) { return extract_archive(archive, tree, options); };
  auto finish = [](const fs::path& tree) { return set_executable_permissions(tree); };
  if (auto st = install_tree(*dir, unpack, finish, stop); !st) return st;
  // The archive lay in the install folder that the tree replaced, unless it lay elsewhere.
  std::error_code ec;
  // symlink_status looks at the name itself, so a dangling link is found too, and remove deletes
  // the link, not its target. A failed deletion is reported as an error although the tree is
  // already in place.
  if (fs::exists(fs::symlink_status(archive, ec)) && !fs::remove(archive, ec)) {
    return Error(fmt::format("删除归档失败 {}: {}", quoted_path(archive.string()), ec.message()));
  }
  log::info("python", "Python {} 安装完成", version);
  return {};
}

Status PythonService::install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) {
  return extract_and_install(version, task.target_path, stop);
}

std::shared_ptr<PythonService> global_python_service() {
  // The heap-held pointer is never deleted, so the service is not destroyed during static
  // destruction at exit.
  static auto* instance = new std::shared_ptr<PythonService>(std::make_shared<PythonService>());
  return *instance;
}

}  // namespace quoma
