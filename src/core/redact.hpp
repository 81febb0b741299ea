#pragma once
// Keeping secret values out of log records: a variable whose name marks it as secret is
// logged by its name alone.

#include <span>
#include <string>
#include <string_view>

namespace quoma {

// True when the name holds PASSWORD, TOKEN, SECRET or KEY, in any letter case.
bool is_secret_name(std::string_view name);

// "NAME=value", or "NAME=<已隐藏>" for a secret name.
std::string loggable_assignment(std::string_view name, std::string_view value);

// Output of a child that was handed secrets, made fit for a log or a reply: every
// occurrence of a secret (as typed, JSON-escaped, or percent-encoded) and the password
// part of every "scheme://user:password@" address become "******". Empty secrets are
// ignored.
std::string redact_secrets(std::string text, std::span<const std::string> secrets);

}  // namespace quoma
