// The Python service: unpacking rules over real archives (tar.gz, zip with Zstandard
// members), and the commands end to end through the dispatcher and the loopback server.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "core/worker_pool.hpp"
#include "manager/env_serv_data_manager.hpp"
#include "manager/services/python/python.hpp"
#include "manager/services/service_neighbours.hpp"
#include "manager/shell_manager.hpp"
#include "support/archives.hpp"
#include "support/dispatch.hpp"
#include "support/http_test_server.hpp"
#include "support/install_fixture.hpp"
#include "support/temp_dir.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;
using test::call_command;
using K = ArchiveEntry::Kind;

// The file's own bits: a link in its place must not pass for it.
int link_mode(const fs::path& p) { return test::mode_of(p, test::Links::NoFollow); }

// Every path below `root`, relative.
std::set<std::string> tree(const fs::path& root) {
  // A sorted set makes the result independent of the order in which the directory is read. The
  // iterator does not follow directory links by default, so a link is listed under its own name
  // and what it points to is not.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path().lexically_relative(root).string());
  return out;
}

// Everything lives under the fixture's temporary home: services in data/services, and one install
// in data/services/python/3.12.0. Paths are built from `version` on each call, so changing it in a
// test moves the expected folder too.
class PythonService_ : public test::InstallFixture {
 protected:
  std::string version = "3.12.0";
  fs::path services() const { return home.path() / "data" / "services"; }
  fs::path install_dir() const { return services() / "python" / version; }
  // Has to run before the service is used, since the tests look for its results below this folder.
  void SetUp() override { use_services_folder(services()); }
};

// Covers the pure name mapping, without any archive: what remains of a member's name once its
// first component is gone, or nothing when the member is to be skipped.
TEST(PythonEntryPath, FirstComponentDroppedAndUnsafeNamesSkipped) {
  struct Case {
    const char* name;
    const char* expected;  // nullptr: skipped
  };
  // The first component is dropped whatever it is: "other/share/y" gives "share/y", and in
  // "./python/bin/python3" it is the "." that goes, so "python" stays. Later empty and "." parts
  // vanish, as in "python//lib/./x". A name with nothing left after the drop, one with ".." and an
  // absolute one yield no path.
  const Case cases[] = {
      {"python/bin/python3", "bin/python3"}, {"python/", nullptr},  {"README", nullptr},
      {"./python/bin/python3", "python/bin/python3"}, {"python//lib/./x", "lib/x"},
      {"python/../../x", nullptr}, {"/etc/passwd", nullptr}, {"other/share/y", "share/y"},
  };
  for (const auto& c : cases) {
    auto got = python_entry_path(c.name);
    if (c.expected == nullptr) {
      // The streamed text is evaluated only when the expectation fails, which is when `got` holds
      // a path, so the dereference is valid there.
      EXPECT_FALSE(got) << c.name << " -> " << got->string();
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->string(), c.expected) << c.name;
    }
  }
}

// One archive mixes ordinary members with ones that try to leave the folder. Extraction must still
// succeed as a whole: bad members are passed over one by one and do not fail the install.
TEST_F(PythonService_, TarEntriesLandOnlyInsideTheInstallFolder) {
  const fs::path outside = home.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(install_dir());
  // The archive sits inside the install folder itself, so the full listing further down also shows
  // that it was removed after unpacking.
  const fs::path archive = install_dir() / "python-3.12.0.tar.gz";
  // The order of entries matters: the link bin/evil comes before bin/evil/x, so an extractor that
  // made the link would write x into `outside`. With its first component dropped, "python/../../x"
  // would climb two levels from python/3.12.0 and land in data/services.
  test::write_archive(archive, ArchiveFormat::TarGz,
                      {
                          {"python/", "", 0755, K::Dir},
                          {"python/bin/python3", "#!/bin/sh\necho py\n", 0644},
                          {"README", "top"},
                          {"./python/bin/python3", "nested"},
                          {"python/../../x", "climb"},
                          {"/tmp/quoma-python-absolute-entry", "absolute"},
                          {"python/bin/evil", outside.string(), 0777, K::Symlink},
                          {"python/bin/evil/x", "through the link"},
                          {"python/lib/passwd", "../../etc/passwd", 0644, K::Hardlink},
                          {"python/lib/suid", "s", 06777},
                          {"python/bin/python3.12", "python3", 0777, K::Symlink},
                      });
  auto st = global_python_service()->extract_and_install(version, archive);
  ASSERT_TRUE(st) << st.error().full();

  EXPECT_TRUE(tree(outside).empty());
  EXPECT_FALSE(fs::exists("/tmp/quoma-python-absolute-entry"));
  // Comparing the whole home, not just the install folder, exposes a stray file at any level of
  // it. README and the hard link are absent; lib exists only because lib/suid was accepted.
  EXPECT_EQ(tree(home.path()), (std::set<std::string>{"outside", "data", "data/services", "data/services/python",
                                                      "data/services/python/3.12.0",
                                                      "data/services/python/3.12.0/bin",
                                                      "data/services/python/3.12.0/bin/python3",
                                                      "data/services/python/3.12.0/bin/python3.12",
                                                      "data/services/python/3.12.0/bin/evil",
                                                      "data/services/python/3.12.0/bin/evil/x",
                                                      "data/services/python/3.12.0/lib",
                                                      "data/services/python/3.12.0/lib/suid",
                                                      "data/services/python/3.12.0/python",
                                                      "data/services/python/3.12.0/python/bin",
                                                      "data/services/python/3.12.0/python/bin/python3"}));
  // The outward link was never made, so bin/evil is a real folder.
  EXPECT_FALSE(fs::is_symlink(install_dir() / "bin/evil"));
  // A link whose target stays inside the folder is kept as a link, here to its sibling python3.
  EXPECT_TRUE(fs::is_symlink(install_dir() / "bin/python3.12"));
  EXPECT_EQ(test::read_file(install_dir() / "python/bin/python3"), "nested");
  // The archive gave this file 0644; the install makes it executable.
  EXPECT_EQ(link_mode(install_dir() / "bin/python3"), 0755);
  // Stored as 06777: the set-user-id and set-group-id bits are dropped, and the ordinary
  // permission bits stay.
  EXPECT_EQ(link_mode(install_dir() / "lib/suid"), 0777);
  EXPECT_TRUE(global_python_service()->is_installed(version));
}

// The same rules for the other format: folders, files, a top-level file and a climbing name, this
// time in a zip whose members are compressed with Zstandard.
TEST_F(PythonService_, ZipWithZstandardMembersInstalls) {
  fs::create_directories(install_dir());
  const fs::path archive = install_dir() / "python-3.12.0.zip";
  const std::string script = std::string(QUOMA_SOURCE_DIR) + "/tests/support/zstd_zip.py";
  // Arguments ending in "/" are folders, and name=content gives a file. The single quotes keep the
  // shell from interpreting "#", "!" and the parentheses.
  const std::string cmd = script + " '" + archive.string() +
                          "' python/ python/lib/ 'python/bin/pip3=#!/bin/sh' 'python/bin/python3=print(1)' "
                          "'python/../../escape=x' README=top";
  // A non-zero status means the helper script could not build the archive; stopping here keeps
  // that apart from an extraction failure.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto st = global_python_service()->extract_and_install(version, archive);
  ASSERT_TRUE(st) << st.error().full();
  EXPECT_TRUE(fs::is_directory(install_dir() / "lib"));
  EXPECT_EQ(test::read_file(install_dir() / "bin/pip3"), "#!/bin/sh");
  EXPECT_EQ(test::read_file(install_dir() / "bin/python3"), "print(1)");
  EXPECT_EQ(link_mode(install_dir() / "bin/pip3"), 0755);
  EXPECT_FALSE(fs::exists(install_dir() / "README"));
  EXPECT_FALSE(fs::exists(archive));
  // The exact listing also rules out the climbing member: without its first component it is
  // "../../escape", which from python/3.12.0 would end up as services/escape.
  EXPECT_EQ(tree(services()), (std::set<std::string>{"python", "python/3.12.0", "python/3.12.0/lib",
                                                     "python/3.12.0/bin", "python/3.12.0/bin/pip3",
                                                     "python/3.12.0/bin/python3"}));
}

// The format is chosen by the file name alone. Even .tgz is refused, although .tar.gz is accepted.
TEST_F(PythonService_, UnknownExtensionsAreRefusedBeforeReading) {
  fs::create_directories(install_dir());
  for (const char* name : {"python-3.12.0-linux.tgz", "python-noext", "python.tar.bz2"}) {
    const fs::path archive = install_dir() / name;
    // The content is no archive at all, so the message about the format, rather than a decoding
    // error, shows that the name was judged first.
    test::write_file(archive, "not read");
    auto st = global_python_service()->extract_and_install(version, archive);
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message(), "不支持的压缩格式") << name;
    // A refused archive stays where it was, unlike one that was installed.
    EXPECT_TRUE(fs::exists(archive)) << name;
  }
}

const Json kPythonRecord = {{"id", "py1"}, {"name", "python"}, {"type", "python"}, {"version", "3.12.0"},
                           {"status", "inactive"}, {"createdAt", "t"}, {"updatedAt", "t"}};

// The steps build on each other: no task yet, download, install, a refused second download, then
// pip settings, first for a record that is not stored and then for one that is.
TEST_F(PythonService_, CommandsDownloadInstallAndExportPipSettings) {
  test::HttpTestServer server;
  test::ScopedEnv env_home("HOME", home.path().string());
  const std::string name = "cpython-3.12.0-linux.tar.gz";
  const fs::path archive = home.path() / name;
  test::write_archive(archive, ArchiveFormat::TarGz,
                      {{"python/bin/python3", "#!/bin/sh\necho Python 3.12.0\n"}, {"python/lib/os.py", "x"}});
  // The route must equal the URL template once {version} and {archive} are filled in:
  // /python/3.12.0/cpython-3.12.0-linux.tar.gz. The checksum is keyed by that same expanded
  // archive name.
  server.route("/python/3.12.0/" + name, {.file = archive.string()});
  Json sources = {{"services",
                   {{"python",
                     {{"urls", {server.url("/python/{version}/{archive}")}},
                      {"archive", "cpython-{version}-linux.tar.gz"},
                      {"sha256", {{name, test::sha256_hex_of_file(archive)}}}}}}}};
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before any command can read it.
  std::ofstream(home.path() / "sources.json") << sources.dump();
  ::setenv("QUOMA_SOURCES", (home.path() / "sources.json").c_str(), 1);

  EXPECT_EQ(call_command("get_python_download_progress", {{"version", version}}).json["data"].dump(),
            R"({"task":null})");
  auto reply = call_command("download_python", {{"version", version}}).json;
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["message"], "Python 3.12.0 下载完成");
  // The reply can come before the install is finished; the task's status is read only once the
  // pool has no work left.
  WorkerPool::global().wait_idle();
  auto task = call_command("get_python_download_progress", {{"version", version}}).json["data"]["task"];
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_EQ(call_command("check_python_installed", {{"version", version}}).text,
            R"({"success":true,"message":"Python 已安装","data":{"installed":true}})");
  EXPECT_FALSE(fs::exists(install_dir() / name));
  EXPECT_EQ(link_mode(install_dir() / "bin/python3"), 0755);
  // With the version installed, a repeated download is refused, with null data.
  EXPECT_EQ(call_command("download_python", {{"version", version}}).text,
            R"({"success":false,"message":"Python 已安装","data":null})");

  // Pip settings: real profiles and a real service-data store in this home.
  DataRootFolders folders{home.path() / "data" / "envs", services()};
  fs::create_directories(folders.envs);
  auto made = ShellManager::create(home.path());
  ASSERT_TRUE(made.ok()) << made.error().full();
  auto shell = std::make_shared<Guarded<ShellManager>>(std::move(*made));
  EnvServDataManager store(fixed_manager_hooks(folders, shell));
  service_neighbours().set_exported_metadata = [&](const std::string& id, const ServiceData& sd,
                                                   const std::string& key, const std::string& value) -> Status {
    // Two kinds of failure are folded into one Status: an error from the call itself, and a result
    // that arrived but says success is false. Either way the command gets a reason to put in its
    // reply.
    auto r = store.set_exported_metadata(id, sd, key, value);
    if (!r) return std::move(r).error();
    if (!r->success) return Error(r->message);
    return {};
  };
  // A record that is not stored, and another type's record, are refused before anything is exported.
  Json node = kPythonRecord;
  // Only the type differs from the Python record. Neither record is stored and e1 does not exist
  // yet, but this one is refused for its type, so the type is judged before the environment is
  // looked up.
  node["type"] = "nodejs";
  for (const auto& [record, message] :
       {std::pair{kPythonRecord, std::string("设置 pip 镜像源失败: 环境不存在: e1，该服务数据可能已随环境删除")},
        std::pair{node, std::string("设置 pip 镜像源失败: 服务类型不符: 该操作只适用于 pip，收到的服务数据是 nodejs")}}) {
    auto refused = call_command("set_pip_index_url", {{"environmentId", "e1"}, {"serviceData", record},
                                                      {"indexUrl", "https://pypi.example/simple"}});
    EXPECT_EQ(refused.json["success"], false);
    EXPECT_EQ(refused.json["message"], message);
  }
  // A refused command must leave no trace in the shell profile.
  EXPECT_EQ(test::read_file(home.path() / ".bashrc").find("PIP_INDEX_URL"), std::string::npos);
  fs::create_directories(folders.envs / "e1");  // the environment, as the page makes it first
  // From here on the record exists in e1, so the very call that was refused above succeeds.
  ASSERT_TRUE(store.save_service_data("e1", *page_read(kPythonRecord, std::type_identity<ServiceData>{})).ok());
  auto index = call_command("set_pip_index_url", {{"environmentId", "e1"}, {"serviceData", kPythonRecord},
                                                  {"indexUrl", "https://pypi.example/simple"}});
  EXPECT_EQ(index.text, R"({"success":true,"message":"设置 pip 镜像源成功","data":{"indexUrl":"https://pypi.example/simple"}})");
  const fs::path record_file = folders.envs / "e1" / "python" / "3.12.0" / "service.json";
  auto stored = Json::parse(test::read_file(record_file));
  EXPECT_EQ(stored["metadata"]["PIP_INDEX_URL"], "https://pypi.example/simple") << stored.dump();
  // The page sends its record as it now holds it.
  auto host = call_command("set_pip_trusted_host",
                           {{"environmentId", "e1"}, {"serviceData", stored}, {"trustedHost", ""}});
  // An empty host is a value, not an error: it is accepted and echoed back as "".
  EXPECT_EQ(host.text, R"({"success":true,"message":"设置 pip 信任主机成功","data":{"trustedHost":""}})");
  for (const char* profile : {".bashrc", ".zshrc"}) {
    const std::string text = test::read_file(home.path() / profile);
    EXPECT_NE(text.find("export PIP_INDEX_URL=\"https://pypi.example/simple\""), std::string::npos) << text;
    // The empty value is still exported, as a pair of quotes, rather than left out of the profile.
    EXPECT_NE(text.find("export PIP_TRUSTED_HOST=\"\""), std::string::npos) << text;
  }
  // Read again, because `stored` still holds the file as it was before the second command. The
  // first setting must survive the second write.
  stored = Json::parse(test::read_file(record_file));
  EXPECT_EQ(stored["metadata"]["PIP_INDEX_URL"], "https://pypi.example/simple") << stored.dump();
  EXPECT_EQ(stored["metadata"]["PIP_TRUSTED_HOST"], "") << stored.dump();
}

}  // namespace
}  // namespace quoma
