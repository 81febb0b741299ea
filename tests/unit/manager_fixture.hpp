#pragma once
// A data root and shell profiles of its own for each test, an in-memory secret store,
// and a way to run window commands of a family registered over these managers.

#include <future>
#include <map>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "manager/manager_hooks.hpp"
#include "platform/secret_store.hpp"
#include "support/temp_dir.hpp"

namespace quoma::test {

class MemorySecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& account) override {
    std::scoped_lock lock(mutex);
    ++calls;
    if (broken) return Error("Secret Service unreachable");
    auto it = items.find(account);
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status set(const std::string& account, const std::string& secret) override {
    std::scoped_lock lock(mutex);
    ++calls;
    if (broken) return Error("Secret Service unreachable");
    items[account] = secret;
    return {};
  }
  Status remove(const std::string& account) override {
    std::scoped_lock lock(mutex);
    ++calls;
    if (broken) return Error("Secret Service unreachable");
    items.erase(account);
    return {};
  }
  std::mutex mutex;
  std::map<std::string, std::string> items;
  bool broken = false;
  int calls = 0;
};

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folders.envs);
    std::filesystem::create_directories(folders.services);
    auto made = ShellManager::create(home.path());
    ASSERT_TRUE(made.ok()) << made.error().full();
    shell = std::make_shared<Guarded<ShellManager>>(std::move(*made));
    hooks = fixed_manager_hooks(folders, shell);
    set_secret_store(secrets);
  }
  void TearDown() override { set_secret_store(nullptr); }

  std::string bashrc() const { return read_file(home / ".bashrc"); }
  std::string zshrc() const { return read_file(home / ".zshrc"); }
  // The lines between the warning line and the end marker of .bashrc's block.
  std::vector<std::string> block_lines() const {
    std::vector<std::string> out;
    std::string text = bashrc();
    bool in_block = false;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.starts_with("# END Quoma")) in_block = false;
      if (in_block && !line.starts_with("# WARNING")) out.push_back(line);
      if (line.starts_with("# BEGIN Quoma")) in_block = true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  // Every path under the data root with its size, for "nothing changed" checks.
  std::string tree() const {
    std::string out;
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home / ".quoma")) {
      lines.push_back(e.path().string() + (e.is_regular_file() ? " " + read_file(e.path()) : ""));
    }
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines) out += l + "\n";
    return out;
  }

  TempDir home;
  DataRootFolders folders{home / ".quoma/envs", home / ".quoma/services"};
  ShellManager::Handle shell;
  ManagerHooks hooks;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

// Runs one call through the given table and waits for its reply.
inline Reply call(const CommandTable& table, const std::string& name, Json args) {
  std::promise<Reply> p;
  auto f = p.get_future();
  bool handled = dispatch_command(table, name, std::move(args), nullptr, [&p](Reply r) { p.set_value(std::move(r)); });
  if (!handled) return Reply::reject(not_found_text(name));
  return f.get();
}

}  // namespace quoma::test
