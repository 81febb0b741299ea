#pragma once
// The five install commands every installable service answers, written once:
// get_{type}_versions, check_{type}_installed, download_{type},
// get_{type}_download_progress, cancel_download_{type}. Replies keep the order
// success, message, data; a task is sent with its fields in declaration order.

#include <functional>
#include <memory>

#include "lib/dispatcher.hpp"
#include "manager/services/installable.hpp"

namespace quoma {

// Gives the service's process-wide instance (created at first use).
using ServiceGetter = std::function<Result<std::shared_ptr<InstallableService>>()>;

// `type` and `display` name the commands ("nodejs") and fill the messages ("Node.js").
void register_install_commands(CommandTable& table, std::string_view type, std::string_view display,
                               ServiceGetter service);

// {"success": …, "message": …, "data": …} in that order.
OrderedJson ordered_response(bool success, const std::string& message, OrderedJson data = nullptr);

}  // namespace quoma
