// check_ca_installed against the real system trust store, changed only inside a mount
// namespace: /etc/ssl/certs and /usr/local/share/ca-certificates are bind mounts over
// temporary folders there, and update-ca-certificates rebuilds the bundle in them.

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/temp_dir.hpp"
#include "types/serde.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

constexpr const char* kRealBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kRealLocal = "/usr/local/share/ca-certificates";

// Runs in the new namespace. It refuses to mount anything unless its mount namespace
// differs from the test's own, so the real store is never the one rebuilt.
constexpr const char* kScript = R"SH(
set -eu
[ "$(readlink /proc/self/ns/mnt)" != "$OUTER_NS" ] || { echo "same mount namespace" >&2; exit 90; }
mkdir -p "$WORK/etc-certs" "$WORK/local" "$WORK/no-hooks"
cp -a /etc/ssl/certs/. "$WORK/etc-certs/"
mount --bind "$WORK/etc-certs" /etc/ssl/certs
mount --bind "$WORK/local" /usr/local/share/ca-certificates
"$INVOKE" check_ca_installed '{"environmentId":"env-a"}' > "$WORK/before.json" 2>/dev/null
cp "$CA_CERT" /usr/local/share/ca-certificates/quoma-test-ca.crt
update-ca-certificates --hooksdir "$WORK/no-hooks" > "$WORK/update.log" 2>&1
"$INVOKE" check_ca_installed '{"environmentId":"env-a"}' > "$WORK/after.json" 2>/dev/null
)SH";

ProcessOutput run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {}) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.env_set = std::move(env);
  o.timeout = std::chrono::seconds(120);
  auto r = run_process(o);
  return r ? *r : ProcessOutput{};
}

std::string sha256_of(const std::string& path) { return run({"sha256sum", path}).out; }

TEST(SslTrustStore, InstalledAfterUpdateCaCertificatesInANamespace) {
  if (::geteuid() != 0 || !run({"unshare", "--mount", "true"}).success()) {
    GTEST_SKIP() << "needs root and mount namespaces";
  }
  if (!run({"sh", "-c", "command -v update-ca-certificates"}).success()) {
    GTEST_SKIP() << "update-ca-certificates is not installed";
  }
  test::TempDir home;
  const fs::path ca = home / ".quoma/services/ssl/v1.0.0/ca";
  fs::create_directories(ca);
  ASSERT_TRUE(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                   (ca / "ca.key").string(), "-out", (ca / "ca.crt").string(), "-subj",
                   "/CN=Quoma Namespace Test CA", "-days", "2"})
                  .success());
  const std::string real_bundle = sha256_of(kRealBundle);
  char outer_ns[256] = {};
  ASSERT_GT(::readlink("/proc/self/ns/mnt", outer_ns, sizeof outer_ns - 1), 0);

  auto out = run({"unshare", "--mount", "--propagation", "private", "sh", "-c", kScript},
                 {{"HOME", home.path().string()},
                  {"WORK", home.path().string()},
                  {"OUTER_NS", outer_ns},
                  {"CA_CERT", (ca / "ca.crt").string()},
                  {"INVOKE", std::string(QUOMA_BINARY_DIR) + "/quoma-invoke"}});
  ASSERT_TRUE(out.success()) << out.err << test::read_file(home / "update.log");

  const Json before = Json::parse(test::read_file(home / "before.json"));
  const Json after = Json::parse(test::read_file(home / "after.json"));
  EXPECT_EQ(before["message"], "CA 未安装到系统");
  EXPECT_EQ(before["data"]["installed"], false);
  EXPECT_EQ(after["message"], "CA 已安装到系统");
  EXPECT_EQ(after["data"]["installed"], true);
  EXPECT_EQ(after["data"]["certPath"], (ca / "ca.crt").string());

  // The machine's own store is as it was.
  EXPECT_EQ(sha256_of(kRealBundle), real_bundle);
  EXPECT_FALSE(fs::exists(fs::path(kRealLocal) / "quoma-test-ca.crt"));
}

}  // namespace
}  // namespace quoma
