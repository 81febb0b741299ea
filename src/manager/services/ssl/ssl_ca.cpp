// The local certificate authority: creation, details, export and the installed check.

#include <algorithm>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/scratch_names.hpp"
#include "core/utf8.hpp"
#include "manager/services/ssl/ssl.hpp"
#include "manager/services/ssl/ssl_files.hpp"
#include "manager/services/ssl/ssl_text.hpp"
#include "platform/linux/trust_store.hpp"

namespace quoma {
namespace fs = std::filesystem;
namespace {

// Removes the files when the scope ends; a file already moved away is simply gone.
struct RemovedOnExit {
  // Declare it before the first file is created: locals are destroyed on each return path, so an
  // early error return cleans up as well.
  std::vector<fs::path> paths;
  ~RemovedOnExit() {
    std::error_code ec;
    // The error_code overload reports instead of throwing, which matters in a destructor, and one
    // path that cannot be removed does not stop the rest.
    for (const auto& p : paths) fs::remove(p, ec);
  }
};

}  // namespace

// Threads queue on one static mutex first, then the winner waits for the lock file. Both locks
// move into the returned object, so the caller owns the authority just as long as it keeps that
// object alive. The folder must exist already, since only the file in it is created. The mutex is
// not recursive: code that holds the lock must not call this again.
Result<ssl_files::AuthorityLock> SslService::lock_authority(const fs::path& ca_folder) {
  static std::mutex in_process;
  std::unique_lock lock(in_process);
  auto file = ssl_files::FileLock::acquire(ca_folder / "ca.lock");
  // Returning here destroys the local unique_lock, so a failed file lock does not leave the mutex
  // held.
  if (!file) return std::move(file).error();
  return ssl_files::AuthorityLock{std::move(lock), std::move(*file)};
}

// Each argument stays its own argv entry, so paths and subject values need no shell quoting. A
// caller has two failures to tell apart: the Result holds no output at all, or it holds one whose
// success() is false.
Result<ProcessOutput> SslService::run_openssl(std::vector<std::string> args) const {
  ProcessOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back(s_.openssl);
  for (auto& a : args) o.argv.push_back(std::move(a));
  return run_process(o);
}

Result<fs::path> SslService::get_ca_folder() const {
  auto services = s_.services_folder();
  if (!services) return std::move(services).error();
  return fs::path(*services) / "ssl" / "v1.0.0" / "ca";
}

// Both files have to be there. install_ca_files relies on this: it takes ca.crt away before it
// swaps the key, so the answer is no for as long as the pair is incomplete. The environment is
// ignored because all of them share one authority.
Result<bool> SslService::is_ca_initialized(std::string_view) const {
  auto ca = get_ca_folder();
  if (!ca) return std::move(ca).error();
  return ssl_files::exists(*ca / "ca.crt") && ssl_files::exists(*ca / "ca.key");
}

// Asks openssl for five labelled lines, such as "serial=1000", which parse_cert_info sorts into
// fields by their label. The certificate is only read, so this serves the authority's own as well
// as issued ones.
Result<CertInfo> SslService::get_certificate_info(const fs::path& cert) const {
  auto out = run_openssl({"x509", "-in", cert.string(), "-noout", "-subject", "-issuer",
                          "-startdate", "-enddate", "-serial"});
  if (!out) return std::move(out).error();
  if (!out->success()) return Error("获取证书信息失败");
  return ssl_text::parse_cert_info(to_utf8_lossy(out->out));
}

// Makes the key and certificate under names of this call's own, outside the lock (a
// 4096-bit key takes a while, and callers in other processes make theirs meanwhile), and
// installs them under it. A failed or interrupted attempt keeps the previous authority
// whole, and ca.key of one authority never sits beside ca.crt of another.
Status SslService::create_ca_files(const fs::path& a, const CAConfig& config) const {
  // The scratch names lie in the authority's own folder, so the later renames stay within one
  // directory and replace a file in one step instead of copying it.
  const fs::path key_tmp = a / scratch_name("ca.key"),
                 crt_tmp = a / scratch_name("ca.crt"),
                 cnf_tmp = a / scratch_name("ca.cnf");
  RemovedOnExit temporaries{{key_tmp, crt_tmp, cnf_tmp}};
  // The file exists with mode 0600 before openssl opens it, so the key is not written into a file
  // created with wider default permissions.
  if (auto st = ssl_files::prepare_private_file(key_tmp); !st) return st;
  auto key = run_openssl({"genrsa", "-out", key_tmp.string(), std::to_string(s_.ca_key_bits)});
  if (!key) return std::move(key).error();
  if (!key->success()) return Error("生成 CA 私钥失败: " + to_utf8_lossy(key->err));
  // Set again once the tool is done, so the mode does not depend on how openssl treated the
  // prepared file.
  if (auto st = ssl_files::set_owner_only(key_tmp); !st) return st;
  if (auto st = ssl_files::write_file(cnf_tmp, ssl_text::ca_config_text()); !st) return st;
  // -utf8: the subject's values are UTF-8 text, not Latin-1 bytes to be re-encoded.
  auto crt = run_openssl({"req", "-new", "-x509", "-utf8", "-days",
                          std::to_string(config.validity_days), "-key", key_tmp.string(), "-out",
                          crt_tmp.string(), "-subj", ssl_text::ca_subject(config), "-config",
                          cnf_tmp.string(), "-extensions", "v3_ca"});
  if (!crt) return std::move(crt).error();
  if (!crt->success()) return Error("生成 CA 证书失败: " + to_utf8_lossy(crt->err));
  return install_ca_files(a, key_tmp, crt_tmp, cnf_tmp);
}

// The lock is held until the function returns. sign_certificate takes the same one, so a signing
// sees either the old pair or the new one, not a key swapped halfway through.
Status SslService::install_ca_files(const fs::path& a, const fs::path& key, const fs::path& crt,
                                    const fs::path& cnf) const {
  auto lock = lock_authority(a);
  if (!lock) return std::move(lock).error();
  remove_abandoned_scratch(a);
  // Certificate out first: an interruption leaves "not initialised", never a mixed pair.
  std::error_code ec;
  fs::rename(cnf, a / "ca.cnf", ec);
  // On a first initialisation there is no ca.crt; removing a missing file sets no error, so the
  // chain goes on.
  if (!ec) fs::remove(a / "ca.crt", ec);
  // If the process dies right after this rename, the new ca.key stands without a ca.crt and
  // is_ca_initialized answers false. With the two renames swapped, the new certificate would
  // briefly sit beside the old key.
  if (!ec) fs::rename(key, a / "ca.key", ec);
  if (!ec) fs::rename(crt, a / "ca.crt", ec);
  // Each step runs only while ec is clear, so ec still holds the first failure. The message names
  // ca.crt whichever step it was.
  if (ec) return system_error(quoted_path((a / "ca.crt").string()), ec.value());
  if (auto st = ssl_files::write_file(a / "serial", "1000"); !st) return st;
  return ssl_files::write_file(a / "index.txt", "");
}

// Does not ask whether an authority exists: a second call replaces key and certificate, and
// certificates signed by the earlier key no longer verify against the new ca.crt. The environment
// only shows up in the log.
Result<SslOutcome> SslService::initialize_ca(std::string_view environment_id,
                                             const CAConfig& config) const {
  log::info(log_module::kSsl, "开始初始化 CA for environment: {}", environment_id);
  if (auto st = ssl_text::check_validity_days(config.validity_days); !st) return std::move(st).error();
  auto services = s_.services_folder();
  if (!services) return std::move(services).error();
  // Must stay the same path as get_ca_folder builds, or the other methods would look for the
  // authority elsewhere. It is spelled out here because make_private_folders needs the services
  // folder and the parts below it separately.
  const fs::path a = fs::path(*services) / "ssl" / "v1.0.0" / "ca";
  if (auto st = ssl_files::make_private_folders(*services, {"ssl", "v1.0.0", "ca"}); !st) {
    return std::move(st).error();
  }
  if (auto st = create_ca_files(a, config); !st) return std::move(st).error();
  log::info(log_module::kSsl, "CA 初始化成功");
  return SslOutcome{true, "CA 初始化成功",
                    Json{{"caCertPath", (a / "ca.crt").string()},
                         {"caKeyPath", (a / "ca.key").string()},
                         {"commonName", config.common_name},
                         {"organization", config.organization},
                         {"validityDays", config.validity_days}}};
}

// A missing authority is an ordinary answer here, an outcome with a false flag and "initialized":
// false, while export_ca_certificate turns the same state into an Error.
Result<SslOutcome> SslService::get_ca_info(std::string_view environment_id) const {
  auto initialized = is_ca_initialized(environment_id);
  if (!initialized) return std::move(initialized).error();
  if (!*initialized) return SslOutcome{false, "CA 未初始化", Json{{"initialized", false}}};
  auto a = get_ca_folder();
  if (!a) return std::move(a).error();
  auto info = get_certificate_info(*a / "ca.crt");
  if (!info) return std::move(info).error();
  return SslOutcome{true, "获取 CA 信息成功",
                    Json{{"caCertPath", (*a / "ca.crt").string()},
                         {"caKeyPath", (*a / "ca.key").string()},
                         {"initialized", true},
                         {"issuer", info->issuer},
                         {"serialNumber", info->serial_number},
                         {"subject", info->subject},
                         {"validFrom", info->valid_from},
                         {"validTo", info->valid_to}}};
}

Result<SslOutcome> SslService::export_ca_certificate(std::string_view environment_id) const {
  auto initialized = is_ca_initialized(environment_id);
  if (!initialized) return std::move(initialized).error();
  if (!*initialized) return Error("CA 未初始化");
  auto a = get_ca_folder();
  if (!a) return std::move(a).error();
  return SslOutcome{true, "CA 证书路径", Json{{"caCertPath", (*a / "ca.crt").string()}}};
}

// Compares the SHA-1 fingerprint of ca.crt with those in the trust bundle. Only ca.crt is
// required, as the key plays no part in the comparison.
Result<SslOutcome> SslService::check_ca_installed(std::string_view) const {
  auto a = get_ca_folder();
  if (!a) return std::move(a).error();
  const fs::path crt = *a / "ca.crt";
  if (!ssl_files::exists(crt)) {
    return SslOutcome{false, "CA 证书不存在",
                      Json{{"installed", false}, {"reason", "ca_not_initialized"}}};
  }
  // Stays false when openssl rejects the file or the bundle cannot be read, so those cases are
  // reported as not installed. Only a failure to run openssl at all becomes an Error.
  bool installed = false;
  auto fp = run_openssl({"x509", "-noout", "-fingerprint", "-sha1", "-in", crt.string()});
  if (!fp) return std::move(fp).error();
  if (fp->success()) {
    // Output such as "sha1 Fingerprint=AB:CD:01" becomes "ABCD01". The search below is plain
    // string equality, so the bundle's fingerprints have to come in that same form.
    const std::string want = ssl_text::normalize_fingerprint(to_utf8_lossy(fp->out));
    auto trusted = trust_bundle_fingerprints(s_.trust_bundle);
    if (!trusted) {
      log::debug(log_module::kSsl, "读取系统信任证书失败: {}", trusted.error().message());
    } else if (!want.empty()) {
      installed = std::find(trusted->begin(), trusted->end(), want) != trusted->end();
    }
  }
  return SslOutcome{true, installed ? "CA 已安装到系统" : "CA 未安装到系统",
                    Json{{"certPath", crt.string()}, {"installed", installed}}};
}

}  // namespace quoma
