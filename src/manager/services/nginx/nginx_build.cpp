/*
 * Compiles an nginx source archive inside a scratch tree and leaves the installed result at the
 * top of that tree. build_into drives it: unpacking, the check for tools and headers, three
 * program runs through run_step, then the move out of the stage by lay_out_installed. Each step
 * needs what the one before left on disk, so the first failure ends the build and leaves the tree
 * as it stands, for the caller to deal with. No state is kept between calls; the same stop check
 * goes down to the unpacking and to each program run.
 */
#include "manager/services/nginx/nginx_build.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "manager/services/archive_extract.hpp"

namespace quoma::nginx_build {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutputLines = 30;

// The last lines of a program's output, for a failure message.
std::string last_lines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  std::size_t start = text.size();
  // Walks back from the end and counts newlines; at the 30th, start is just behind it, so 30 lines
  // remain. Shorter text runs down to start 0 and is kept whole. Trailing blanks were cut first,
  // so a final newline does not use up one of the 30.
  for (std::size_t lines = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++lines == kOutputLines) break;
  }
  return std::string(text.substr(start));
}

// configure writes its reasons to stdout; the others to stderr.
Status run_step(std::string_view name, std::vector<std::string> argv, const fs::path& source_dir,
                const StopCheck& stop) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.cwd = source_dir.string();
  // A make above us must not hand its job server or flags down to this build.
  options.env_unset = {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"};
  // The reference to stop is enough because run_process is done with the options before this
  // function returns.
  options.should_stop = [&stop] { return !stop().ok(); };
  log::info(log_module::kNginx, "Nginx 编译步骤: {}", name);
  auto out = run_process(options);
  if (!out) return std::move(out).error();
  if (out->stopped) {
    // Asks again to get the stop check's own message; if it no longer reports a stop, the general
    // cancellation text stands in, so a stopped step never counts as a success.
    if (auto st = stop(); !st) return st;
    return Error("安装已取消");
  }
  if (out->success()) return {};
  std::string reason = last_lines(out->err);
  if (reason.empty()) reason = last_lines(out->out);
  // Reached only when the program printed nothing: an exit code of 2 is reported as such, while a
  // negative exit_code means that a signal ended it.
  if (reason.empty()) reason = out->exit_code >= 0 ? fmt::format("退出码 {}", out->exit_code)
                                                   : fmt::format("被信号 {} 结束", out->term_signal);
  return Error(fmt::format("{} 失败: {}", name, reason));
}

}  // namespace

const std::vector<fs::path>& system_include_dirs() {
  static const std::vector<fs::path> dirs{"/usr/local/include", "/usr/include/x86_64-linux-gnu", "/usr/include"};
  return dirs;
}

// Collects everything that is missing before it fails, so one message covers it all: without make
// and zlib.h, both are named in front of the package list.
Status check_toolchain(const std::vector<fs::path>& include_dirs) {
  std::vector<std::string> missing;
  const char* cc = std::getenv("CC");
  // A CC that is set but empty counts as unset and gives cc.
  const std::string compiler = cc && *cc ? cc : "cc";
  if (!program_exists(compiler)) missing.push_back("C 编译器 (" + compiler + ")");
  if (!program_exists("make")) missing.push_back("make");
  struct Header {
    const char* file;
    const char* what;
  };
  for (const Header& h : {Header{"pcre2.h", "PCRE2"}, Header{"zlib.h", "zlib"}, Header{"openssl/ssl.h", "OpenSSL"}}) {
    bool found = false;
    // A header counts as found when any one of the folders holds it; an empty folder list
    // therefore reports all three as missing.
    for (const auto& dir : include_dirs) found = found || path_exists(dir / h.file);
    if (!found) missing.push_back(fmt::format("{} 头文件 ({})", h.what, h.file));
  }
  if (missing.empty()) return {};
  return Error(fmt::format("缺少编译 Nginx 所需的 {}，请先安装: sudo apt-get install {}", fmt::join(missing, "、"),
                           kBuildPackages));
}

std::vector<std::string> configure_arguments() {
  return {"--prefix=", "--with-http_ssl_module", "--with-http_v2_module",
          "--with-http_gzip_static_module", "--with-http_stub_status_module"};
}

unsigned online_processors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, which would turn into a huge job count if cast unchecked.
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

namespace {

// The stage holds what make install put there (sbin/, conf/, html/, logs/); it moves up
// into `tree`.
Status lay_out_installed(const fs::path& stage, const fs::path& tree) {
  std::error_code ec;
  fs::directory_iterator it(stage, ec);
  if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_path(stage.string()), ec.message()));
  for (const auto& entry : it) {
    // The stage lies inside the tree, so each rename stays on one file system and moves a whole
    // folder without copying. A failure midway leaves the entries already moved where they are.
    fs::rename(entry.path(), tree / entry.path().filename(), ec);
    if (ec) return Error(fmt::format("移动文件失败 {}: {}", quoted_path(entry.path().string()), ec.message()));
  }
  return {};
}

}  // namespace

Status build_into(const fs::path& archive, const fs::path& tree, const StopCheck& stop) {
  const fs::path source_dir = tree / "src";
  const fs::path stage = tree / ".stage";
  std::error_code ec;
  fs::create_directories(source_dir, ec);
  if (ec) return Error(fmt::format("创建目录失败 {}: {}", quoted_path(source_dir.string()), ec.message()));
  ExtractOptions unpack;
  // Drops the archive's top folder, so that configure lands directly in src, where the check below
  // and the ./configure run expect it.
  unpack.strip_components = 1;
  unpack.should_stop = stop;
  unpack.max_bytes = unpack_limit(archive);
  if (auto st = extract_archive(archive, source_dir, unpack); !st) return Error("解压 tar.gz 失败: " + st.error().message());
  // An archive with another layout can unpack without error, so success is judged by the script
  // being there; a failed lookup also counts as absent.
  if (!fs::exists(source_dir / "configure", ec)) return Error("配置脚本不存在，可能解压失败");
  if (auto st = check_toolchain(system_include_dirs()); !st) return st;
  std::vector<std::string> argv{"./configure"};
  for (auto& arg : configure_arguments()) argv.push_back(std::move(arg));
  if (auto st = run_step("configure", std::move(argv), source_dir, stop); !st) return st;
  const std::string jobs = "-j" + std::to_string(online_processors());
  if (auto st = run_step("make", {"make", jobs}, source_dir, stop); !st) return st;
  // Relative to the source folder, where make runs: the Makefile quotes DESTDIR only in
  // single quotes.
  if (auto st = run_step("make install", {"make", "install", "DESTDIR=../.stage"}, source_dir, stop); !st) return st;
  // Must come before the removals below: until then the stage holds the only installed copy.
  // Errors of those removals are ignored because the result is already in place.
  if (auto st = lay_out_installed(stage, tree); !st) return st;
  fs::remove_all(stage, ec);
  fs::remove_all(source_dir, ec);  // leftovers would only take room
  return {};
}

}  // namespace quoma::nginx_build
