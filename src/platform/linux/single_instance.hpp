#pragma once
// One running copy per user: a lock file held with flock for the whole run, and a Unix
// socket beside it on which the running copy hears later launches. Both live in
// $XDG_RUNTIME_DIR, or else in a private folder /tmp/quoma-<uid> (0700, ours).
//
// A later launch connects, checks that the peer is our own user (SO_PEERCRED), sends
// one JSON line {"args": [...], "cwd": "..."} and ends. A socket left by a killed copy
// is replaced by the next copy that gets the lock.

#include <functional>
#include <string>
#include <vector>

namespace quoma {

struct LaunchRequest {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

struct InstanceCheck {
  enum class Kind {
    Primary,     // we are the running copy and listen for later launches
    HandedOver,  // another copy runs and has our arguments: exit 0
    Unchecked,   // looking failed: run as the only copy, without listening
  } kind = Kind::Unchecked;
  std::string failure;  // for Unchecked: what went wrong (logged once logging is up)
};

// Looks for a running copy and hands `request` to it, or becomes the running copy.
// Touches nothing else; safe before any GUI or manager exists.
InstanceCheck check_single_instance(const LaunchRequest& request);

// Sets the callback that receives later launches (called on a worker thread). Launches
// that arrived before it was set are delivered at once, in order.
void on_later_launch(std::function<void(LaunchRequest)> callback);

// The folder of the lock and socket, created when needed; empty with `error` set when
// no private folder can be had.
std::string instance_folder(std::string& error);

// Parses one hand-over line; false when it is not {"args": [texts], "cwd": text}.
bool parse_launch_request(const std::string& line, LaunchRequest& out);
std::string encode_launch_request(const LaunchRequest& request);

}  // namespace quoma
