#pragma once
// What differs between MySQL and MariaDB. Both engines run through one implementation
// (MysqlService); everything engine-specific is a row of this table: names and texts,
// offered versions, download sources, the general log's name, the extra option-file
// lines, the metadata keys, the data-folder initialisation program and the option groups
// its server reads.

#include <span>
#include <string>
#include <string_view>

#include "manager/services/sources.hpp"

namespace quoma {

struct MysqlVersionRow {
  std::string_view version;
  std::string_view date;
};

struct MysqlNamePair {
  std::string_view first;
  std::string_view second;
};

// A release series whose archives are named and kept apart (MySQL 5.7): its archive
// template and addresses replace the engine's, and QUOMA_SOURCES may override them under
// services.<type>.<part>.
struct MysqlSeries {
  std::string_view version_prefix;  // "5.7."
  std::string_view part;            // "5.7"
  std::string_view archive;
  std::span<const std::string_view> urls;  // empty: the engine's
};

struct MysqlEngine {
  std::string_view type;     // "mysql": folders, task ids, command names, sources key, log tag
  std::string_view display;  // "MySQL": every text
  std::span<const MysqlVersionRow> versions;
  // Address templates, in order; "{series}" is the version's release series ("8.0").
  std::span<const std::string_view> urls;
  std::string_view archive;                  // archive-name template
  std::span<const MysqlNamePair> archives;   // version -> its own archive name
  std::span<const MysqlNamePair> sha256;     // archive name -> pinned digest
  std::string_view sha256_list;              // checksum list template, or empty
  std::span<const MysqlSeries> series;
  std::string_view general_log;  // file name in logs/
  bool query_cache_lines;        // the "# 查询缓存" block of my.cnf
  // Program (below the install folder) that fills a new data folder when it exists;
  // otherwise the server's own --initialize-insecure does.
  std::string_view install_db_script;
  std::string_view key_prefix;  // "MYSQL": MYSQL_DATA, MYSQL_LOG, MYSQL_PORT, MYSQL_ROOT_PASSWORD
  // The option groups the server reads from my.cnf, [mysqld] first (the one we write);
  // groups of one release series ("mysqld-8.0") are not followed.
  std::span<const std::string_view> server_groups;

  std::string key(std::string_view suffix) const { return std::string(key_prefix) + "_" + std::string(suffix); }
};

const MysqlEngine& mysql_engine();
const MysqlEngine& mariadb_engine();

}  // namespace quoma
