#pragma once
// The values a service data record is stored with that the profiles or the folders must
// hold: checked where the record is stored, so that no activation meets a record it
// cannot export and no folder gets a name that is not one line of plain text.

#include <string_view>

#include "core/error.hpp"
#include "types/records.hpp"

namespace quoma::record_values {

// One line of printable text naming one folder: not empty, not "." or "..", no '/' or
// '\\', no control character (CR, LF, ESC, DEL and the C1 ones), no line or paragraph
// separator and no bidirectional control (U+202E and the like: the name would show as
// another), valid UTF-8.
Status check_version(std::string_view version);

// The variables `after` exports that `before` (none for a record not stored yet) does not
// export with the same value: a custom record's envVars, a built-in type's metadata
// entries that replace a built variable or hold an npm or pip setting. Each name must be
// a shell name and each value one line (no CR, LF or NUL). What is stored already is not
// checked again.
Status check_exported_values(const ServiceData* before, const ServiceData& after);

}  // namespace quoma::record_values
