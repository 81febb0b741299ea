/*
 * Declares the registration that adds get_ai_api_key and set_ai_api_key to a command table.
 */
#pragma once
#include "lib/dispatcher.hpp"

namespace quoma {
void register_keychain_commands(CommandTable& table);
}
