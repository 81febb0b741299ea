#pragma once
// After a data root is copied, the files that name it by absolute path still name the
// old one: the records (environment.json, service.json: NGINX_CONF, MONGODB_CONFIG,
// PGDATA…) and the servers' own configuration files that Quoma writes into a record's
// folder (my.cnf, mongod.conf, nginx.conf). Left so, a server started in the new root
// would run on the old root's data. These rewrite them inside the copy, and give an
// initialisation's ledger in a record's folder the identities of the copies it lists.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

// How the file writes its paths: JSON string values (escaped), or configuration values
// (after "=", ":" or a blank, quoted or not).
enum class PathText { Json, Config };

// `text` with every path that begins with the folder `old_root` made to begin with
// `new_root` instead. A path counts where the folder's text stands at the start of a value
// (JSON: right after the opening quote; Config: at the start of the text, after a blank,
// "=", ":" or a quote) and is followed by "/" or ends the value. `old_root` and `new_root`
// are written as the file writes them (JSON-escaped in JSON).
std::string relocate_text(std::string_view text, std::string_view old_root, std::string_view new_root,
                          PathText kind = PathText::Config);

// Rewrites the record files and the servers' configuration files under `copy` (a copied
// data root holding services/ and envs/) from `old_root` to `new_root` (the folder texts
// of the configuration). A configuration file can only be rewritten when both texts are
// written there as they are: a root holding a blank, a quote, a backslash, "#", ";", "$"
// or a character outside ASCII fails the move while such a file exists.
Status relocate_copied_root(const std::filesystem::path& copy, const std::string& old_root,
                            const std::string& new_root);

// The same refusal before anything is copied: fails when `root` (the old data root) holds
// a server configuration file that relocate_copied_root could not rewrite from `old_root`
// to `new_root`.
Status check_relocatable(const std::filesystem::path& root, const std::string& old_root, const std::string& new_root);

}  // namespace quoma
