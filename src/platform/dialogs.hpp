#pragma once
// The native file and folder dialogs, as the window shell provides them.
//
// Contract: show() returns at once and later calls `done` exactly once, from any
// thread, with the chosen items or with nothing when the user cancelled. A facility
// that cannot show the dialog may drop `done` without calling it; the caller sees that
// as a closed channel. Until the shell installs a facility, every dialog is dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoma {

enum class DialogKind { File, Files, Folder };

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // handed over unchanged ("png", "tar.gz")
};

struct DialogRequest {
  DialogKind kind = DialogKind::File;
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;  // empty: every file is admitted
  std::optional<std::string> start_folder;
};

// One chosen item: a local path, or a URI the dialog could not map to a path.
struct DialogItem {
  std::string text;
  bool is_local_path = true;
};

using DialogCallback = std::function<void(std::optional<std::vector<DialogItem>>)>;

class DialogFacility {
 public:
  virtual ~DialogFacility() = default;
  virtual void show(DialogRequest request, DialogCallback done) = 0;
};

// Installed by the window shell once its main loop exists (tests install fakes).
// Thread-safe; a dialog already shown keeps the facility it was shown with.
void install_dialog_facility(std::shared_ptr<DialogFacility> facility);
std::shared_ptr<DialogFacility> dialog_facility();

}  // namespace quoma
