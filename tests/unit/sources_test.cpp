/*
 * Checks which download sources a service ends up with and which URLs a download may use. The
 * fixture writes a JSON file and points the environment variable QUOMA_SOURCES at it.
 * resolve_sources then lays that file's entry over the defaults passed in, and archive_name,
 * has_digest_source and missing_digest_error work from the merged result. The later tests need no
 * file: they cover template filling, the URL and redirect rules, and status text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "manager/services/http_client.hpp"
#include "manager/services/sources.hpp"
#include "support/archives.hpp"

namespace quoma {
namespace {

// Built afresh on each call, so a test can compare a resolved result with untouched defaults. The
// digest map is empty, which lets a test see whether a file added to it.
ServiceSources builtin() {
  return {{"https://a.example/{version}/{archive}"}, "node-{version}-linux-x64.tar.gz", {}, "https://a/{version}/SUMS"};
}

class SourcesFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Writes to the same path every time, so a second call in one test replaces the first text.
  // Those tests rely on the next resolve_sources call seeing the new text.
  void write(const std::string& text) {
    auto path = dir.path() / "sources.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // anything reads the file.
    std::ofstream(path) << text;
    ::setenv("QUOMA_SOURCES", path.c_str(), 1);
  }
  // The variable belongs to the whole process, so leaving it set would carry this test's file into
  // later tests.
  void TearDown() override { ::unsetenv("QUOMA_SOURCES"); }
};

TEST_F(SourcesFile, ReplacesOnlyTheKeysItNames) {
  // Sixty-four hex digits, the length of a SHA-256 value, in upper case. The lookup below expects
  // them back in lower case.
  const std::string hex(64, 'A');
  write(R"({"timeoutSeconds": 2, "services": {"nodejs": {"urls": ["http://127.0.0.1:1/{archive}"],
           "sha256": {"n.tgz": ")" + hex + R"("}}}})");
  auto s = resolve_sources("nodejs", builtin());
  EXPECT_EQ(s.urls, std::vector<std::string>{"http://127.0.0.1:1/{archive}"});
  EXPECT_EQ(s.archive, "node-{version}-linux-x64.tar.gz");
  EXPECT_EQ(s.sha256.at("n.tgz"), std::string(64, 'a'));
  EXPECT_EQ(s.sha256_list, "https://a/{version}/SUMS");
  EXPECT_EQ(load_http_settings().stall_limit, std::chrono::seconds(2));
  // The file has no python entry, so the defaults come through unchanged.
  EXPECT_EQ(resolve_sources("python", builtin()).urls, builtin().urls);
}

TEST_F(SourcesFile, NestedPartIsResolvedOnItsOwn) {
  write(R"({"services": {"mongodb": {"archive": "m.tgz", "shell": {"archive": "s-{shellVersion}.tgz"}}}})");
  EXPECT_EQ(resolve_sources("mongodb", builtin()).archive, "m.tgz");
  // The nested part takes its name from the inner object, not from the mongodb entry around it.
  // {shellVersion} stays in place because resolving does not fill templates.
  EXPECT_EQ(resolve_sources("mongodb", builtin(), "shell").archive, "s-{shellVersion}.tgz");
}

TEST_F(SourcesFile, BrokenFileIsIgnoredAsAWhole) {
  // The first text is not JSON. The other two parse, but one gives a string where a list of URLs
  // belongs and the other a digest of five characters.
  for (const char* text : {"{not json", R"({"services": {"nodejs": {"urls": "one"}}})",
                           R"({"services": {"nodejs": {"sha256": {"a": "short"}}}})"}) {
    write(text);
    auto s = resolve_sources("nodejs", builtin());
    EXPECT_EQ(s.urls, builtin().urls) << text;
    EXPECT_TRUE(s.sha256.empty()) << text;
  }
}

TEST_F(SourcesFile, PerVersionArchiveNamesAndTheirOverrides) {
  ServiceSources base = builtin();
  base.archives = {{"v2", "node-v2.tar.xz"}};
  // The version serves twice: as the key into the per-version names and as the value for {version}
  // in the general template.
  const auto name = [](const ServiceSources& s, const std::string& v) { return archive_name(s, v, {{"version", v}}); };
  EXPECT_EQ(name(resolve_sources("nodejs", base), "v2"), "node-v2.tar.xz");
  // v3 has no name of its own, so the general template is filled in.
  EXPECT_EQ(name(resolve_sources("nodejs", base), "v3"), "node-v3-linux-x64.tar.gz");
  // The file's own template names every version, unless it names some apart itself.
  write(R"({"services": {"nodejs": {"archive": "n-{version}.zip"}}})");
  EXPECT_EQ(name(resolve_sources("nodejs", base), "v2"), "n-v2.zip");
  write(R"({"services": {"nodejs": {"archive": "n-{version}.zip", "archives": {"v3": "three.zip"}}}})");
  // The built-in v2 name stays dropped even though the file brings its own per-version map, which
  // names just v3.
  EXPECT_EQ(name(resolve_sources("nodejs", base), "v2"), "n-v2.zip");
  EXPECT_EQ(name(resolve_sources("nodejs", base), "v3"), "three.zip");
}

TEST_F(SourcesFile, DigestSourcesAndTheKeyThatTakesAMissingDigest) {
  // Has neither a pinned digest nor a checksum list, so a digest source found below must come from
  // the file.
  ServiceSources none{{"https://a/{archive}"}, "a.tgz", {}, std::nullopt};
  EXPECT_FALSE(has_digest_source(resolve_sources("mysql", none), "a.tgz"));
  write(R"({"services": {"mongodb": {"shell": {"sha256Feed": "https://f/feed.json"}},
                         "mysql": {"sha256": {"a.tgz": ")" + std::string(64, 'e') + R"("}}}})");
  EXPECT_TRUE(has_digest_source(resolve_sources("mysql", none), "a.tgz"));
  // A pinned digest counts for the archive it names and for no other.
  EXPECT_FALSE(has_digest_source(resolve_sources("mysql", none), "b.tgz"));
  auto shell = resolve_sources("mongodb", none, "shell");
  EXPECT_EQ(shell.sha256_feed, "https://f/feed.json");
  // A feed counts as a source for an archive name that has no pinned digest.
  EXPECT_TRUE(has_digest_source(shell, "b.tgz"));
  // The setting named in the message is the resolved key followed by .sha256, so it points at the
  // entry to add for this archive.
  EXPECT_EQ(missing_digest_error(resolve_sources("mysql", none), "b.tgz").message(),
            "没有 b.tgz 的 SHA-256 校验值，未开始下载。请核实该归档后，在 QUOMA_SOURCES 指定的下载源文件中设置 "
            "services.mysql.sha256 的 \"b.tgz\" 项");
  EXPECT_EQ(resolve_sources("mongodb", none, "shell").key, "services.mongodb.shell");
  ::unsetenv("QUOMA_SOURCES");
  // The key is filled in even when no file is in use.
  EXPECT_EQ(resolve_sources("nginx", none).key, "services.nginx");
}

TEST(FillTemplate, ReplacesKnownNamesOnly) {
  // An unknown name and an unclosed brace are copied through as they stand.
  EXPECT_EQ(fill_template("/{version}/{archive}/{other}/{", {{"version", "v1"}, {"archive", "a.tgz"}}),
            "/v1/a.tgz/{other}/{");
}

TEST(UrlPolicy, HttpsEverywhereHttpOnlyOnLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Loopback is judged by the whole host: 127.0.0.1.evil.example starts like the address but is
  // refused. A loopback host does not excuse a scheme other than http or https.
  for (const auto& c : std::vector<Case>{{"https://nodejs.org/dist/x", true},
                                         {"http://127.0.0.1:8080/x", true},
                                         {"http://localhost:1/x", true},
                                         {"http://[::1]:1/x", true},
                                         {"http://nodejs.org/dist/x", false},
                                         {"http://127.0.0.1.evil.example/x", false},
                                         {"ftp://127.0.0.1/x", false},
                                         {"file:///etc/passwd", false}}) {
    EXPECT_EQ(static_cast<bool>(check_url_allowed(c.url)), c.allowed) << c.url;
  }
}

// Plain http only along a chain that began on loopback; an https hop never leads to it.
TEST(UrlPolicy, RedirectsNeverLeaveHttps) {
  struct Case {
    const char* from;
    const char* to;
    const char* refusal;  // the start of the error, or null when allowed
  };
  for (const auto& c : std::vector<Case>{
           {"https://nodejs.org/a", "https://mirror.example/a", nullptr},
           {"http://127.0.0.1:8080/a", "http://localhost:8080/b", nullptr},
           {"http://127.0.0.1:8080/a", "https://mirror.example/a", nullptr},
           {"https://nodejs.org/a", "http://127.0.0.1:8080/a", "不允许的重定向 (https 不能转到 http): https://nodejs.org/a -> "},
           {"https://nodejs.org/a", "HTTP://[::1]:1/a", "不允许的重定向 (https 不能转到 http)"},
           {"https://nodejs.org/a", "http://mirror.example/a", "不允许的重定向 (https 不能转到 http)"},
           {"http://127.0.0.1:8080/a", "http://mirror.example/a", "不允许的下载地址 (只允许 https)"},
           {"https://nodejs.org/a", "file:///etc/passwd", "不允许的下载地址 (只允许 https)"},
       }) {
    auto st = check_redirect_allowed(c.from, c.to);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(st) << c.from << " -> " << c.to << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.from << " -> " << c.to;
      // A reverse search starting at position 0 can match nowhere else, so this tests for a
      // prefix.
      EXPECT_EQ(st.error().message().rfind(c.refusal, 0), 0u) << st.error().message();
      EXPECT_NE(st.error().message().find(c.to), std::string::npos) << st.error().message();
    }
  }
}

TEST(StatusText, NumberAndCanonicalReason) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  // A code without a known reason gives the bare number, with no trailing space.
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace quoma
