// The generated context: the embedded page served byte-identical with its MIME type,
// nothing but exact keys, the command-line definition, and the page's address rules.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "context/app_context.hpp"
#include "context/embedded.hpp"
#include "platform/linux/gtk_shell.hpp"

namespace fs = std::filesystem;
namespace quoma {

namespace {

// The folder the build embedded: the built page when there is one, else the built-in page.
fs::path asset_root() {
  fs::path dist = fs::path(QUOMA_SOURCE_DIR) / "ui" / "dist";
  // The index file decides, not the folder: a dist without index.html still selects the built-in
  // page. The choice is made when the test runs, whereas the assets were fixed at build time, so a
  // page rebuilt on disk after this binary was built makes the byte comparison below fail.
  if (fs::exists(dist / "index.html")) return dist;
  return fs::path(QUOMA_SOURCE_DIR) / "src" / "context" / "fallback";
}

// Binary mode hands back the bytes as stored, which the byte-for-byte comparison needs. A file
// that cannot be opened gives an empty string rather than an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(EmbeddedAssets, EveryFileOfThePageIsServedByteIdenticalWithItsMimeType) {
  // The count closes the other half of the check. The loop shows that each file on disk can be
  // loaded; comparing the count with the table's size afterwards shows that the table holds
  // nothing beyond them.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(asset_root())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are root-relative paths with forward slashes and one leading slash: assets/x.js under
    // the root becomes "/assets/x.js".
    std::string key = "/" + fs::relative(entry.path(), asset_root()).generic_string();
    auto asset = load_asset(key);
    // Has to be an ASSERT, because the lines below dereference the asset.
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes, read_file(entry.path())) << key;
    EXPECT_EQ(asset->mime, mime_type_for(key));
    // The check above passes even for an extension nobody mapped, since both sides would then hold
    // the same fallback type. This one fails instead, so a new kind of file in the page needs an
    // entry in mime_type_for first.
    EXPECT_NE(asset->mime, "application/octet-stream") << key;
  }
  EXPECT_EQ(embedded_assets().size(), files);
  ASSERT_TRUE(load_asset("/index.html"));
  EXPECT_EQ(load_asset("/index.html")->mime, "text/html; charset=utf-8");
}

TEST(EmbeddedAssets, AssetsAreStoredCompressed) {
  size_t stored = 0, served = 0;
  // Here data.size() is the length held in the binary and size the length after unpacking.
  for (const auto& f : embedded_assets()) {
    stored += f.data.size();
    served += f.size;
  }
  // Only the totals are compared, because compressing a very small file can make it larger.
  EXPECT_LT(stored, served);
}

TEST(EmbeddedAssets, OnlyExactKeysAreServed) {
  // Lookup does no normalising: a missing or doubled leading slash, other letter case, a trailing
  // slash, a folder name and a parent step each miss. Even "/" misses here, as turning it into
  // "/index.html" is the work of asset_key_for_uri.
  for (const char* key : {"/nope.js", "index.html", "/INDEX.HTML", "/", "", "/index.html/", "//index.html",
                          "/assets", "/../index.html"}) {
    EXPECT_FALSE(load_asset(key)) << key;
  }
}

// The extension is matched without regard to case (b.PNG) and taken from the last path component
// only, so "/dir.js/file" has none and gets the same fallback type as "/noext". The text types
// carry a charset, the SVG type does not.
TEST(EmbeddedAssets, MimeTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-UY9vGPvZ.js", "text/javascript; charset=utf-8"},
      {"/assets/index-NcbJVUzQ.css", "text/css; charset=utf-8"},
      {"/vite.svg", "image/svg+xml"},
      {"/a/b.PNG", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(EmbeddedAssets, TheTrayIconIsAPng) {
  auto png = embedded_tray_icon_png();
  // Guards the next line, which reads eight bytes from the start of the data.
  ASSERT_GT(png.size(), 8u);
  // The eight bytes are the PNG signature. The explicit length is needed because the image data is
  // not a null-terminated string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()), 8), "\x89PNG\r\n\x1a\n");
}

TEST(PageAddress, UrisMapToAssetKeys) {
  struct Case {
    const char* uri;
    // Empty means the address names no asset. Scheme and host must both match, and the slash after
    // the host is required: with it alone the key is "/index.html", without it there is none.
    // Query and fragment are cut off, so "/assets/x.js?v=1#top" gives "/assets/x.js", and percent
    // escapes are decoded, so "%20" becomes a blank.
    std::optional<std::string> key;
  } cases[] = {
      {"quoma://app/", "/index.html"},
      {"quoma://app/index.html", "/index.html"},
      {"quoma://app/assets/x.js?v=1#top", "/assets/x.js"},
      {"quoma://app/a%20b.css", "/a b.css"},
      {"quoma://other/index.html", std::nullopt},
      {"quoma://app", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_uri(c.uri), c.key) << c.uri;
}

TEST(PageAddress, OnlyWebMailAndPhoneAddressesAreOpened) {
  struct Case {
    const char* url;
    bool open;
  } cases[] = {
      {"https://example.com/x", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
      {"tel:+123", true},              {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"quoma://app/", false},         {"-e", false},                 {"http:relative", false},
      {"https://", false},             {"https://a\nb", false},       {"", false},
      {"/usr/bin/xterm", false},       {"ftp://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_url(c.url), c.open) << c.url;
}

TEST(PageAddress, TheFirstDocumentCarriesItsPolicyAndItsStylesInline) {
  // Built from content_security_policy() so that the expected documents follow a change of the
  // policy. The tag is expected directly after <head>, because a policy given in a meta element
  // does not cover content that comes before it.
  const std::string policy = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy() + "\">";
  // Looks up style sheets by asset key. The pages below link to "./assets/a.css" while this
  // answers to "/assets/a.css", so first_document has to resolve the link before it asks. An empty
  // answer means there is no such sheet.
  auto sheets = [](const std::string& name) -> std::optional<std::string> {
    if (name == "/assets/a.css") return "body{color:red}";
    if (name == "/assets/b.css") return "p{margin:0}";
    // An HTML parser ends a style element at the first closing tag it meets, even inside a quoted
    // CSS string, so this sheet put inline would turn its tail into live markup.
    if (name == "/assets/end.css") return "p::after{content:\"</style><script>x()</script>\"}";
    return std::nullopt;
  };
  struct Case {
    const char* html;
    std::optional<std::string> document;
  } cases[] = {
      // The shape of the built page: the script stays a file of its own.
      {"<html><head><meta charset=\"UTF-8\" /><script type=\"module\" src=\"./assets/i.js\"></script>"
       "<link rel=\"stylesheet\" href=\"./assets/a.css\"></head><body></body></html>",
       "<html><head>" + policy + "<meta charset=\"UTF-8\" /><script type=\"module\" src=\"./assets/i.js\"></script>"
       "<style>body{color:red}</style></head><body></body></html>"},
      {"<head><link rel=\"stylesheet\" href=\"./assets/a.css\"><link rel=\"stylesheet\" href=\"./assets/b.css\"></head>",
       "<head>" + policy + "<style>body{color:red}</style><style>p{margin:0}</style></head>"},
      // Missing, or able to end the style element and start a script: left to the scheme.
      {"<head><link rel=\"stylesheet\" href=\"./assets/gone.css\"></head>",
       "<head>" + policy + "<link rel=\"stylesheet\" href=\"./assets/gone.css\"></head>"},
      {"<head><link rel=\"stylesheet\" href=\"./assets/end.css\"></head>",
       "<head>" + policy + "<link rel=\"stylesheet\" href=\"./assets/end.css\"></head>"},
      {"<head><link rel=\"stylesheet\" href=\"./assets/a.css\"", "<head>" + policy + "<link rel=\"stylesheet\" href=\"./assets/a.css\""},
      // Nowhere to put the policy first: the document is fetched, with the policy as a header.
      {"<html><body><script src=\"./x.js\"></script></body></html>", std::nullopt},
  };
  // In the case where the link tag is cut off before its ">", the policy still goes in and the
  // unfinished tag is passed through unchanged.
  for (const auto& c : cases) EXPECT_EQ(first_document(c.html, sheets), c.document) << c.html;
}

TEST(AppContext, CarriesIdentityAndTheMainWindow) {
  // The variable may be inherited from the shell that runs the tests, and when set it makes
  // build_app_context fail.
  unsetenv("QUOMA_TEST_FAIL_CONTEXT");
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->product_name, "Quoma");
  EXPECT_EQ(ctx->version, "0.1.0");
  EXPECT_EQ(ctx->identifier, "com.quoma");
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.title, "Quoma");
  EXPECT_EQ(ctx->window.width, 800);
  EXPECT_EQ(ctx->window.height, 600);
  // Checked through the address rules rather than as literal text, so what counts is that the
  // window opens the embedded start page.
  EXPECT_EQ(asset_key_for_uri(ctx->window.url), "/index.html");
  EXPECT_EQ(ctx->cli, cli_definition());
}

TEST(AppContext, TheTestHookMakesItFail) {
  // The environment belongs to the whole process, so the variable must be removed again before
  // another test builds a context. The check in between is an EXPECT, which lets the removal run
  // even when it fails.
  setenv("QUOMA_TEST_FAIL_CONTEXT", "1", 1);
  EXPECT_FALSE(build_app_context());
  unsetenv("QUOMA_TEST_FAIL_CONTEXT");
}

TEST(CliDefinition, HasTheSubcommandsAndArgumentsWithSortedKeys) {
  const Json& cli = cli_definition();
  // 65 is the length of the expected text: 15 characters up to and including the colon, 49 for the
  // quoted description and one comma. Change the number together with the description. That this
  // key comes first also shows the sorted order.
  EXPECT_EQ(cli.dump().substr(0, 65), R"({"description":"Quoma - Environment and Service Management Tool",)");
  std::vector<std::string> names;
  for (const auto& [name, _] : cli["subcommands"].items()) names.push_back(name);
  // Comparing whole vectors checks the order as well as the names.
  EXPECT_EQ(names, (std::vector<std::string>{"env", "install", "list", "start", "status", "stop", "use"}));
  std::vector<std::string> env;
  for (const auto& [name, _] : cli["subcommands"]["env"]["subcommands"].items()) env.push_back(name);
  EXPECT_EQ(env, (std::vector<std::string>{"activate", "create", "delete", "list"}));

  // Arguments are an array, not an object, so their order is part of the definition and the
  // indexes below depend on it.
  const Json& use = cli["subcommands"]["use"]["args"];
  ASSERT_EQ(use.size(), 3u);
  // The whole object is compared, so an added key fails this as much as a changed value.
  EXPECT_EQ(use[2], (Json{{"name", "environment"}, {"description", "Environment ID or name"}, {"short", "e"},
                          {"takesValue", true}}));
  EXPECT_EQ(cli["subcommands"]["list"]["args"][1]["short"], "s");
  EXPECT_EQ(cli["subcommands"]["install"]["args"][0]["description"], "Service type (nodejs, mongodb, mysql, redis)");
  EXPECT_EQ(cli["subcommands"]["env"]["subcommands"]["create"]["args"][0]["description"], "Environment name");
  for (const auto& [name, sub] : cli["subcommands"].items())
    for (const auto& arg : sub.value("args", Json::array())) EXPECT_TRUE(arg["takesValue"].get<bool>()) << name;
}

}  // namespace quoma
