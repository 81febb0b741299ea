#include "manager/services/mysql/mysql_engines.hpp"

#include <array>

namespace quoma {

namespace {

constexpr std::array<MysqlVersionRow, 4> kMysqlVersions{{
    {"8.0.35", "2023-12-20"},
    {"8.0.34", "2023-10-15"},
    {"8.0.33", "2023-08-10"},
    {"5.7.44", "2023-10-25"},
}};

constexpr std::array<MysqlVersionRow, 3> kMariadbVersions{{
    {"11.2.2", "2023-12-15"},
    {"11.1.3", "2023-10-10"},
    {"10.11.6", "2023-11-15"},
}};

// Superseded releases leave the vendor's download folder; every release stays in its
// archives, under its release series.
constexpr std::array<std::string_view, 2> kMysqlUrls{
    "https://cdn.mysql.com/archives/mysql-{series}/{archive}",
    "https://downloads.mysql.com/archives/get/p/23/file/{archive}",
};

// 5.7.44, the series' last release, is still in the download folder too.
constexpr std::array<std::string_view, 3> kMysql57Urls{
    "https://cdn.mysql.com/archives/mysql-5.7/{archive}",
    "https://dev.mysql.com/get/Downloads/MySQL-5.7/{archive}",
    "https://downloads.mysql.com/archives/get/p/23/file/{archive}",
};

constexpr std::array<MysqlNamePair, 2> kMysqlArchives{{
    {"8.0.34", "mysql-8.0.34-linux-glibc2.28-x86_64.tar.gz"},
    {"8.0.33", "mysql-8.0.33-linux-glibc2.28-x86_64.tar.gz"},
}};

// The vendor publishes MD5 sums and signatures only. Independent records agree on this
// one; any other release needs its digest in the sources file.
constexpr std::array<MysqlNamePair, 1> kMysqlDigests{{
    {"mysql-5.7.44-linux-glibc2.12-x86_64.tar.gz", "798ff0a14cdc1ab259f8a3b6a7f683403e9bbaa85957d82e5370f82b27ba6805"},
}};

constexpr std::array<MysqlSeries, 1> kMysqlSeries{{
    {"5.7.", "5.7", "mysql-{version}-linux-glibc2.12-x86_64.tar.gz", kMysql57Urls},
}};

// The permanent archive first: mirrors keep only each series' newest releases.
constexpr std::array<std::string_view, 3> kMariadbUrls{
    "https://archive.mariadb.org/mariadb-{version}/bintar-linux-systemd-x86_64/{archive}",
    "https://mirrors.aliyun.com/mariadb/mariadb-{version}/bintar-linux-systemd-x86_64/{archive}",
    "https://mirrors.tuna.tsinghua.edu.cn/mariadb/mariadb-{version}/bintar-linux-systemd-x86_64/{archive}",
};

constexpr std::array<std::string_view, 2> kMysqlServerGroups{"mysqld", "server"};
constexpr std::array<std::string_view, 5> kMariadbServerGroups{"mysqld", "server", "mariadb", "mariadbd", "client-server"};

}  // namespace

const MysqlEngine& mysql_engine() {
  static const MysqlEngine engine{
      .type = "mysql",
      .display = "MySQL",
      .versions = kMysqlVersions,
      .urls = kMysqlUrls,
      .archive = "mysql-{version}-linux-glibc2.28-x86_64.tar.xz",
      .archives = kMysqlArchives,
      .sha256 = kMysqlDigests,
      .sha256_list = "",
      .series = kMysqlSeries,
      .general_log = "mysql.log",
      .query_cache_lines = false,
      .install_db_script = "",
      .key_prefix = "MYSQL",
      .server_groups = kMysqlServerGroups,
  };
  return engine;
}

const MysqlEngine& mariadb_engine() {
  static const MysqlEngine engine{
      .type = "mariadb",
      .display = "MariaDB",
      .versions = kMariadbVersions,
      .urls = kMariadbUrls,
      .archive = "mariadb-{version}-linux-systemd-x86_64.tar.gz",
      .archives = {},
      .sha256 = {},
      .sha256_list = "https://archive.mariadb.org/mariadb-{version}/bintar-linux-systemd-x86_64/sha256sums.txt",
      .series = {},
      .general_log = "mariadb.log",
      .query_cache_lines = true,
      .install_db_script = "scripts/mysql_install_db",
      .key_prefix = "MARIADB",
      .server_groups = kMariadbServerGroups,
  };
  return engine;
}

}  // namespace quoma
