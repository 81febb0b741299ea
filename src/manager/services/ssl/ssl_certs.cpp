// Certificates of an environment: issuing with the local authority, listing, deleting.

#include <cstdlib>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/scratch_names.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "manager/services/ssl/ssl.hpp"
#include "manager/services/ssl/ssl_files.hpp"
#include "manager/services/ssl/ssl_text.hpp"

namespace quoma {
namespace fs = std::filesystem;
namespace {

// The empty optional ends up as null in the JSON, so a listing shows which formats a certificate
// folder lacks.
std::optional<std::string> path_if_exists(const fs::path& p) {
  if (!ssl_files::exists(p)) return std::nullopt;
  return p.string();
}

// Everything a name must pass before a folder is made.
Status check_issue_names(std::string_view environment_id, std::string_view domain,
                         const std::optional<std::vector<std::string>>& alt_names) {
  // The environment ID and the domain both become folder names below, so they are checked before a
  // path is built from them.
  if (auto st = check_folder_name(environment_id, "环境 ID"); !st) return st;
  if (auto st = ssl_text::check_host_name(domain, "域名"); !st) return st;
  // value_or returns the list by value, and the loop keeps that temporary alive until it ends.
  // Without alternative names the loop body does not run.
  for (const auto& name : alt_names.value_or(std::vector<std::string>{})) {
    if (!ssl_text::check_host_name(ssl_text::strip_dns_prefix(name), "备用名称")) {
      return Error("无效的备用名称: " + quoted_path(name));
    }
  }
  return {};
}

Error tool_error(std::string_view what, const ProcessOutput& out) {
  return Error(std::string(what) + ": " + to_utf8_lossy(out.err));
}

// Moves an issuance's files from the scratch folder `w` into `d`, replacing what is there.
// The certificate goes last and its predecessor first, so that a listing meanwhile finds
// either no certificate or one beside its own key. A PKCS#12 bundle that was not made
// leaves the earlier one in place.
Status move_issued_files(const fs::path& w, const fs::path& d, bool with_pfx) {
  std::vector<std::string_view> names{"private.key", "request.csr", "cert.ext", "fullchain.pem"};
  if (with_pfx) names.push_back("certificate.pfx");
  names.push_back("certificate.crt");
  std::error_code ec;
  fs::remove(d / "certificate.crt", ec);
  for (auto name : names) {
    // The first failed rename ends the loop. As certificate.crt is last in the list, it is not put
    // beside an incomplete set of files.
    if (ec) break;
    // The scratch folder lies inside `d`, so this is a rename within one directory tree that
    // replaces an existing file of that name.
    fs::rename(w / name, d / name, ec);
  }
  if (ec) return system_error(quoted_path((d / "certificate.crt").string()), ec.value());
  return {};
}

}  // namespace

OrderedJson CertificateFormats::to_json() const {
  // A format without a path is written as null, so all five keys are present in the object
  // whatever was made.
  auto value = [](const std::optional<std::string>& p) { return p ? OrderedJson(*p) : OrderedJson(); };
  OrderedJson out;
  out["pem"] = value(pem);
  out["crt"] = value(crt);
  out["key"] = value(key);
  out["pfx"] = value(pfx);
  out["jks"] = value(jks);
  return out;
}

OrderedJson Certificate::to_json() const {
  OrderedJson out;
  out["id"] = id;
  out["domain"] = domain;
  out["commonName"] = common_name;
  out["subjectAltNames"] = subject_alt_names ? OrderedJson(*subject_alt_names) : OrderedJson();
  out["issuer"] = issuer;
  out["validFrom"] = valid_from;
  out["validTo"] = valid_to;
  out["serialNumber"] = serial_number;
  out["createdAt"] = created_at;
  out["certPath"] = cert_path;
  out["keyPath"] = key_path;
  out["formats"] = formats.to_json();
  return out;
}

// The ID is joined into the path, so it is checked here and list_certificates and
// delete_certificate need no check of their own. issue_certificate builds the same layout itself
// and must stay in step with it.
Result<fs::path> SslService::get_certs_folder(std::string_view environment_id) const {
  if (auto st = check_folder_name(environment_id, "环境 ID"); !st) return std::move(st).error();
  auto envs = s_.envs_folder();
  if (!envs) return std::move(envs).error();
  return fs::path(*envs) / std::string(environment_id) / "ssl" / "v1.0.0" / "certs";
}

// All environments sign with the one authority and share its serial file, which openssl
// rewrites without locking: signings run one at a time.
Status SslService::sign_certificate(const fs::path& d, std::int32_t validity_days) const {
  auto a = get_ca_folder();
  if (!a) return std::move(a).error();
  // Held until the function returns, so install_ca_files cannot replace ca.crt or ca.key while
  // openssl reads them. The slow key generation happens before this call and does not keep other
  // signings waiting.
  auto lock = lock_authority(*a);
  if (!lock) return std::move(lock).error();
  // The host names travel in cert.ext because openssl x509 -req does not copy extensions out of
  // the request by default. -CAcreateserial makes the serial file if there is none yet.
  auto out = run_openssl({"x509", "-req", "-in", (d / "request.csr").string(), "-CA",
                          (*a / "ca.crt").string(), "-CAkey", (*a / "ca.key").string(),
                          "-CAcreateserial", "-out", (d / "certificate.crt").string(), "-days",
                          std::to_string(validity_days), "-extfile", (d / "cert.ext").string()});
  if (!out) return std::move(out).error();
  if (!out->success()) return tool_error("签发证书失败", *out);
  return {};
}

// Leaves private.key and request.csr in `d` for sign_certificate. The key file is prepared and
// narrowed around genrsa just as the authority's key is in create_ca_files.
Status SslService::make_key_and_request(const fs::path& d, std::string_view domain) const {
  const fs::path key = d / "private.key";
  if (auto st = ssl_files::prepare_private_file(key); !st) return st;
  auto gen = run_openssl({"genrsa", "-out", key.string(), "2048"});
  if (!gen) return std::move(gen).error();
  if (!gen->success()) return tool_error("生成证书私钥失败", *gen);
  if (auto st = ssl_files::set_owner_only(key); !st) return st;
  // The domain goes into the subject unescaped. That works because check_host_name has let through
  // only letters, digits, hyphens, dots and a leading "*", none of which -subj treats as a
  // separator.
  auto req = run_openssl({"req", "-new", "-utf8", "-key", key.string(), "-out",
                          (d / "request.csr").string(), "-subj", "/CN=" + std::string(domain)});
  if (!req) return std::move(req).error();
  if (!req->success()) return tool_error("生成 CSR 失败", *req);
  return {};
}

// fullchain.pem (certificate, a line break, key) and the PKCS#12 bundle. A failed export
// is no failure: its format stays null.
Result<CertificateFormats> SslService::write_bundles(const fs::path& d,
                                                     const fs::path& ca_crt) const {
  // Both files must be complete by now, so this runs after sign_certificate.
  const fs::path key = d / "private.key", crt = d / "certificate.crt";
  auto crt_text = read_whole_file(crt);
  if (!crt_text) return std::move(crt_text).error();
  auto key_text = read_whole_file(key);
  if (!key_text) return std::move(key_text).error();
  const fs::path pem = d / "fullchain.pem";
  if (auto st = ssl_files::write_file(pem, *crt_text + "\n" + *key_text,
                                      ssl_files::Access::OwnerOnly);
      !st) {
    return std::move(st).error();
  }
  // These paths point into the scratch folder and are stale once the files have moved. issue_into
  // takes only the presence of pfx from them and builds its own paths. The last entry, jks, is not
  // produced here.
  CertificateFormats formats{pem.string(), crt.string(), key.string(), std::nullopt, std::nullopt};

  const fs::path pfx = d / "certificate.pfx";
  // -certfile puts the authority's certificate into the bundle next to the issued one, so an
  // importer gets the chain as well.
  auto p12 = run_openssl({"pkcs12", "-export", "-out", pfx.string(), "-inkey", key.string(), "-in",
                          crt.string(), "-certfile", ca_crt.string(), "-passout", "pass:"});
  // Failing to run openssl is an error; openssl running and reporting failure only leaves pfx
  // empty.
  if (!p12) return std::move(p12).error();
  // The bundle holds the key behind an empty password: owner only, like the key itself.
  if (p12->success() && ssl_files::set_owner_only(pfx)) formats.pfx = pfx.string();
  return formats;
}

// Builds the whole set in `w` and touches `d` only in move_issued_files. The order is fixed: the
// request needs the key, the signing needs the request and cert.ext, and the bundles need the
// signed certificate.
Result<Certificate> SslService::issue_into(const fs::path& w, const fs::path& d,
                                           std::string_view domain,
                                           const std::optional<std::vector<std::string>>& alt_names,
                                           std::int32_t validity_days) const {
  auto a = get_ca_folder();
  if (!a) return std::move(a).error();
  if (auto st = make_key_and_request(w, domain); !st) return std::move(st).error();
  auto ext = ssl_text::cert_ext_text(domain, alt_names.value_or(std::vector<std::string>{}));
  if (auto st = ssl_files::write_file(w / "cert.ext", ext); !st) return std::move(st).error();
  if (auto st = sign_certificate(w, validity_days); !st) return std::move(st).error();
  auto made = write_bundles(w, *a / "ca.crt");
  if (!made) return std::move(made).error();
  // Read back before the move, so a certificate that openssl cannot parse does not replace the one
  // in `d`.
  auto info = get_certificate_info(w / "certificate.crt");
  if (!info) return std::move(info).error();
  if (auto st = move_issued_files(w, d, made->pfx.has_value()); !st) return std::move(st).error();
  const fs::path crt = d / "certificate.crt", key = d / "private.key";
  CertificateFormats formats{(d / "fullchain.pem").string(), crt.string(), key.string(),
                             made->pfx ? std::optional((d / "certificate.pfx").string()) : std::nullopt,
                             std::nullopt};
  // The ID is made up on the spot and not written to disk, so list_certificates shows the same
  // certificate under a different one.
  return Certificate{new_uuid(), std::string(domain), std::string(domain), alt_names,
                     info->issuer, info->valid_from, info->valid_to, info->serial_number,
                     now_rfc3339(), crt.string(), key.string(), std::move(formats)};
}

// Checks the names, the validity and the authority before anything is created, then prepares the
// folder, lets issue_into work in a scratch folder and clears up after it whether it succeeded or
// not.
Result<SslOutcome> SslService::issue_certificate(
    std::string_view environment_id, std::string_view domain,
    const std::optional<std::vector<std::string>>& alt_names, std::int32_t validity_days) const {
  log::info(log_module::kSsl, "开始签发证书 for domain: {}", domain);
  if (auto st = check_issue_names(environment_id, domain, alt_names); !st) {
    return std::move(st).error();
  }
  if (auto st = ssl_text::check_validity_days(validity_days); !st) return std::move(st).error();
  auto initialized = is_ca_initialized(environment_id);
  if (!initialized) return std::move(initialized).error();
  if (!*initialized) return Error("CA 未初始化，请先初始化 CA");
  auto envs = s_.envs_folder();
  if (!envs) return std::move(envs).error();
  // Kept apart from the folders below it: make_private_folders creates `base` with default
  // permissions, while everything from "ssl" down is set to 0700.
  const fs::path base = fs::path(*envs) / std::string(environment_id);
  const fs::path d = base / "ssl" / "v1.0.0" / "certs" / std::string(domain);
  // Has to be asked before the next call creates the folder, because the clean-up after a failure
  // depends on the answer.
  const bool existed = ssl_files::exists(d);
  if (auto st = ssl_files::make_private_folders(base, {"ssl", "v1.0.0", "certs", domain}); !st) {
    return std::move(st).error();
  }
  remove_abandoned_scratch(d);
  // Every step writes into a scratch folder of this call's own; only a complete
  // certificate reaches the certificate folder, which a failure leaves as it was.
  const std::string work = scratch_name(".issue");
  auto issued = ssl_files::make_private_folders(d, {work});
  Result<Certificate> cert = issued ? issue_into(d / work, d, domain, alt_names, validity_days)
                                    : Result<Certificate>(std::move(issued).error());
  std::error_code ec;
  // Runs on success too. By then the files have moved out, except for a bundle that was not
  // accepted, such as a certificate.pfx left by a failed export.
  fs::remove_all(d / work, ec);
  if (!cert) {
    // fs::remove does not delete a folder with content, so files that another call for the same
    // domain has put there meanwhile survive. The error is ignored for that reason.
    if (!existed) fs::remove(d, ec);  // only when nothing else is in it
    return std::move(cert).error();
  }
  log::info(log_module::kSsl, "证书签发成功: {}", domain);
  return SslOutcome{true, "证书签发成功: " + std::string(domain),
                    Json{{"certificate", Json(cert->to_json())}}};
}

// Domain and common name come from the folder name, not from the certificate. Alternative names
// and creation time are not recovered, so they are null and empty, unlike in the result of
// issue_certificate.
Result<Certificate> SslService::read_listed_certificate(const fs::path& dir) const {
  auto info = get_certificate_info(dir / "certificate.crt");
  if (!info) return std::move(info).error();
  const std::string name = to_utf8_lossy(dir.filename().string());
  CertificateFormats formats{path_if_exists(dir / "fullchain.pem"),
                             (dir / "certificate.crt").string(), (dir / "private.key").string(),
                             path_if_exists(dir / "certificate.pfx"), std::nullopt};
  return Certificate{new_uuid(), name, name, std::nullopt, info->issuer, info->valid_from,
                     info->valid_to, info->serial_number, "", (dir / "certificate.crt").string(),
                     (dir / "private.key").string(), std::move(formats)};
}

Result<SslOutcome> SslService::list_certificates(std::string_view environment_id) const {
  auto certs = get_certs_folder(environment_id);
  if (!certs) return std::move(certs).error();
  // The folder is first made by an issuance, so its absence simply means that there are no
  // certificates yet.
  if (!ssl_files::exists(*certs)) return SslOutcome{true, "证书列表为空", Json{{"certificates", Json::array()}}};
  std::error_code ec;
  fs::directory_iterator it(*certs, ec);
  if (ec) return system_error(quoted_path(certs->string()), ec.value());
  Json list = Json::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path dir = it->path();
    std::error_code type_ec;
    if (!fs::is_directory(dir, type_ec)) continue;
    // A folder whose certificate.crt is out while move_issued_files replaces the set is passed
    // over here. Scratch folders lie one level deeper and are not visited.
    if (!ssl_files::exists(dir / "certificate.crt") || !ssl_files::exists(dir / "private.key")) continue;
    // One certificate the tool cannot read costs only its own entry.
    auto cert = read_listed_certificate(dir);
    if (!cert) {
      log::warn(log_module::kSsl, "跳过无法读取的证书 {}: {}", quoted_path(dir.string()), cert.error().message());
      continue;
    }
    list.push_back(Json(cert->to_json()));
  }
  // Catches a failed increment however the loop ended, so a partial list is not passed off as
  // complete.
  if (ec) return system_error(quoted_path(certs->string()), ec.value());
  // Counted before std::move hands the list over.
  const std::size_t n = list.size();
  return SslOutcome{true, "找到 " + std::to_string(n) + " 个证书",
                    Json{{"certificates", std::move(list)}}};
}

// Removes the domain's whole folder, key and bundles included. Nothing in the authority's folder
// changes, so the certificate is not revoked and copies of it stay valid until they expire. A
// second call for the same domain returns an Error.
Result<SslOutcome> SslService::delete_certificate(std::string_view environment_id,
                                                  std::string_view domain) const {
  // The name is joined to the path that remove_all later deletes, so it is checked before anything
  // else.
  if (auto st = check_folder_name(domain, "域名"); !st) return std::move(st).error();
  auto certs = get_certs_folder(environment_id);
  if (!certs) return std::move(certs).error();
  const fs::path dir = *certs / std::string(domain);
  if (!ssl_files::exists(dir)) return Error("证书不存在: " + std::string(domain));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return system_error(quoted_path(dir.string()), ec.value());
  log::info(log_module::kSsl, "证书已删除: {}", domain);
  return SslOutcome{true, "证书已删除: " + std::string(domain), nullptr};
}

}  // namespace quoma
