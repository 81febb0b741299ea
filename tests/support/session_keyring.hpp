#pragma once
// A real Secret Service for one test: gnome-keyring-daemon, unlocked, on a private session
// bus started by dbus-run-session, with its HOME and runtime folder in a temporary folder.
// While the object lives, this process's DBUS_SESSION_BUS_ADDRESS names that bus (set
// before libsecret's first use; libsecret's cached connection is dropped on both ends).
// Everything it started is killed with its process group when it ends.

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace quoma::test {

class SessionKeyring {
 public:
  SessionKeyring();
  ~SessionKeyring();
  SessionKeyring(const SessionKeyring&) = delete;
  SessionKeyring& operator=(const SessionKeyring&) = delete;

  // Empty when the keyring did not come up (the reason is in error()).
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::string error_;
  std::unique_ptr<ScopedEnv> bus_env_;
};

// Drops libsecret's cached connection to the Secret Service, so that the next call
// connects to the bus DBUS_SESSION_BUS_ADDRESS names now.
void forget_secret_service();

}  // namespace quoma::test
