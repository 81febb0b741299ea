#include "platform/linux/sni_tray.hpp"

namespace quoma {

Status setup_tray(Shell&) { return Error("tray not built yet"); }

}  // namespace quoma
