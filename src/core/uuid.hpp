#pragma once
#include <string>

namespace quoma {

// A random (version 4) UUID in its lowercase text form.
std::string new_uuid();

}  // namespace quoma
