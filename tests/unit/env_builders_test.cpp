// The per-type builders: exported variables, search-path folders, default metadata and
// the default nginx.conf; and the names whose values logs never show.
#include <gtest/gtest.h>

#include "core/redact.hpp"
#include "manager/builders/envpaths.hpp"
#include "manager/builders/envvars.hpp"
#include "manager/builders/metadata.hpp"
#include "manager_fixture.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;

TEST(EnvVarBuilder, VariablesPerType) {
  // The path is used as text and no folder is made: each expected value is this path, alone or
  // with a fixed tail such as /conf/nginx.conf.
  const fs::path i = "/data/services/x/1.0";
  EXPECT_EQ(EnvVarBuilder::build_env_vars_for_service(ServiceType::Nginx, i),
            (Vars{{"NGINX_HOME", "/data/services/x/1.0"},
                  {"NGINX_CONF", "/data/services/x/1.0/conf/nginx.conf"},
                  {"NGINX_LOG", "/data/services/x/1.0/logs"}}));
  EXPECT_EQ(EnvVarBuilder::build_env_vars_for_service(ServiceType::Nodejs, i),
            (Vars{{"NODE_PATH", "/data/services/x/1.0"}, {"NPM_CONFIG_PREFIX", "/data/services/x/1.0/global"}}));
  EXPECT_EQ(EnvVarBuilder::build_env_vars_for_service(ServiceType::Python, i),
            (Vars{{"PYTHONPATH", "/data/services/x/1.0/lib"}}));
  for (auto t : {ServiceType::Mongodb, ServiceType::Mariadb, ServiceType::Mysql, ServiceType::Postgresql,
                 ServiceType::Custom, ServiceType::Host, ServiceType::SSL}) {
    EXPECT_TRUE(EnvVarBuilder::build_env_vars_for_service(t, i).empty()) << to_string(t);
  }
}

TEST(EnvVarBuilder, MetadataValueTexts) {
  // Strings come out bare, without JSON quotes, though quotes inside the string stay. Other values
  // take their compact JSON text: 2.5 gives 2.5, null gives the word null, and an object with k
  // set to 1 gives {"k":1}.
  const std::pair<Json, std::string> cases[] = {
      {"plain", "plain"},   {"", ""},         {"\"quoted\"", "\"quoted\""}, {1, "1"},
      {true, "true"},       {2.5, "2.5"},     {nullptr, "null"},           {Json::array({"a"}), "[\"a\"]"},
      {Json{{"k", 1}}, "{\"k\":1}"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(metadata_value_text(value), text) << value.dump();
}

class Builders : public test::ManagerFixture {
 protected:
  // The version names the install folder, so the default record of type Nodejs belongs to
  // services/nodejs/1.0.
  ServiceData record(ServiceType type, std::string version = "1.0") {
    ServiceData r;
    r.id = "r1";
    r.name = "Svc";
    r.service_type = type;
    r.version = std::move(version);
    return r;
  }
};

TEST_F(Builders, ProgramFolderPerTypeResolvedWhenItExists) {
  fs::create_directories(home / "real/bin");
  fs::create_directories(folders.services / "nodejs");
  // The install folder is a link to home/real, so the expected program folder is the link's
  // target, real/bin. The home path is made canonical too, as it may itself contain a link.
  fs::create_directory_symlink(home / "real", folders.services / "nodejs/1.0");
  auto node = EnvPathBuilder::build_paths(record(ServiceType::Nodejs), hooks);
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(*node, std::vector<std::string>{(fs::canonical(home.path()) / "real/bin").string()});

  // Nothing is installed for nginx or mysql here, so their paths come back unresolved, with sbin
  // for nginx and bin for mysql.
  auto nginx = EnvPathBuilder::build_paths(record(ServiceType::Nginx), hooks);
  ASSERT_TRUE(nginx.ok());
  EXPECT_EQ(*nginx, std::vector<std::string>{(folders.services / "nginx/1.0/sbin").string()});
  auto mysql = EnvPathBuilder::build_paths(record(ServiceType::Mysql), hooks);
  EXPECT_EQ(*mysql, std::vector<std::string>{(folders.services / "mysql/1.0/bin").string()});
  for (auto t : {ServiceType::Custom, ServiceType::Host, ServiceType::SSL}) {
    EXPECT_TRUE(EnvPathBuilder::build_paths(record(t), hooks)->empty());
  }
}

TEST_F(Builders, DefaultMetadataPerType) {
  MetadataBuilder builder(hooks);
  // Nginx is left out of this table because its defaults write a file; it has a test of its own
  // below.
  const std::pair<ServiceType, Json> cases[] = {
      {ServiceType::Mysql, Json::object()},
      {ServiceType::Mongodb, Json::object()},
      {ServiceType::Nodejs, {{"NODE_PATH", ""}, {"NPM_CONFIG_PREFIX", ""}, {"NPM_CONFIG_REGISTRY", ""}}},
      {ServiceType::Python, {{"PYTHONPATH", ""}, {"PIP_INDEX_URL", ""}, {"PIP_TRUSTED_HOST", ""}}},
      {ServiceType::Custom, {{"paths", Json::array()}, {"envVars", Json::object()}}},
      {ServiceType::Host, {{"hosts", Json::array()}}},
      {ServiceType::SSL, {{"SSL_CA_INITIALIZED", false}, {"SSL_CERTIFICATES", Json::array()}}},
  };
  for (const auto& [type, expected] : cases) {
    auto map = builder.build_default_metadata("e1", record(type));
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(*map, expected) << to_string(type);
  }
  EXPECT_FALSE(fs::exists(folders.envs / "e1")) << "only Nginx creates anything";
}

TEST_F(Builders, NginxConfWrittenOnceWithItsOwnPidAndMimeTypes) {
  MetadataBuilder builder(hooks);
  auto map = builder.build_default_metadata("e1", record(ServiceType::Nginx, "1.22.1"));
  ASSERT_TRUE(map.ok()) << map.error().full();
  const fs::path conf = folders.envs / "e1/nginx/1.22.1/nginx.conf";
  EXPECT_EQ(*map, (Json{{"NGINX_CONF", conf.string()}}));
  const std::string text = test::read_file(conf);
  // Comparing with default_nginx_conf ties the file to that function; the literal checks after it
  // catch a change in the function itself.
  EXPECT_EQ(text, default_nginx_conf(folders.services / "nginx/1.22.1", conf.parent_path()));
  EXPECT_TRUE(text.starts_with("# Auto-generated default nginx.conf by quoma\nworker_processes  1;\n"));
  // mime.types is taken from the install folder, while the pid file sits beside the conf in the
  // environment's folder, so two environments using one nginx version get separate pid files.
  EXPECT_NE(text.find("    include       \"" + (folders.services / "nginx/1.22.1/conf/mime.types").string() + "\";\n"),
            std::string::npos);
  EXPECT_NE(text.find("pid        \"" + (conf.parent_path() / "nginx.pid").string() + "\";\n"), std::string::npos);
  EXPECT_EQ(text.find("user"), std::string::npos);
  EXPECT_TRUE(text.ends_with("    }\n}\n"));

  // A conf that already exists is kept: the edit survives a second build, which still returns the
  // same metadata.
  test::write_file(conf, "edited");
  auto again = builder.build_default_metadata("e1", record(ServiceType::Nginx, "1.22.1"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(test::read_file(conf), "edited");
  EXPECT_EQ(*again, *map);
}

TEST(NginxConf, PathsAreQuotedForNginx) {
  // Quotes and backslashes each gain a backslash and the space stays, so /a b/c"d\e becomes "/a
  // b/c\"d\\e".
  EXPECT_EQ(nginx_quoted("/a b/c\"d\\e"), "\"/a b/c\\\"d\\\\e\"");
  const std::string text = default_nginx_conf("/s/nginx/1.0", "/my envs/e1/nginx/1.0");
  EXPECT_NE(text.find("error_log  \"/my envs/e1/nginx/1.0/error.log\";\n"), std::string::npos);
}

TEST_F(Builders, NginxRefusesFolderNamesBeforeCreatingAnything) {
  MetadataBuilder builder(hooks);
  // The last name holds a NUL in the middle; its length of 3 is passed because a string built from
  // the bare literal would end at the NUL. Each name is tried as environment id and as version.
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(builder.build_default_metadata(bad, record(ServiceType::Nginx, "1.0")).ok());
    EXPECT_FALSE(builder.build_default_metadata("e1", record(ServiceType::Nginx, bad)).ok());
  }
  // Nothing may be left even by the calls where e1 is a good id and just the version is bad, so
  // both names must be checked before the first folder is made.
  EXPECT_TRUE(fs::is_empty(folders.envs));
}

TEST(Redact, SecretNamesAreLoggedWithoutTheirValue) {
  // Case does not matter: api_token and Password count as secret just as the upper-case names do.
  const std::pair<std::string, bool> cases[] = {
      {"MYSQL_ROOT_PASSWORD", true}, {"api_token", true}, {"CLIENT_SECRET", true}, {"AWS_ACCESS_KEY_ID", true},
      {"Password", true},            {"NODE_PATH", false}, {"PATH", false},        {"NPM_CONFIG_REGISTRY", false},
  };
  for (const auto& [name, secret] : cases) {
    EXPECT_EQ(is_secret_name(name), secret) << name;
    // Both sides are compared as booleans, so a secret value must be absent and an ordinary one
    // must be present.
    EXPECT_EQ(loggable_assignment(name, "v4lue").find("v4lue") == std::string::npos, secret) << name;
  }
}

}  // namespace
}  // namespace quoma
