/*
 * Holds the fixed facts in which MySQL and MariaDB differ: offered versions, download addresses,
 * archive names and setup details. Each accessor builds its static row on the first call and
 * returns a reference to that same row afterwards, so code such as the my.cnf writer can take a
 * MysqlEngine and serve both.
 */
#include "manager/services/mysql/engine.hpp"

#include <array>

namespace quoma {

namespace {

// Ordered by version and not by date: 5.7.44 stands last although it is dated after 8.0.34.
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

// The vendor's server, then two public mirrors. Every version sits under MySQL-8.0.
constexpr std::array<std::string_view, 3> kMysqlUrls{
    "https://dev.mysql.com/get/Downloads/MySQL-8.0/{archive}",
    "https://mirrors.aliyun.com/mysql/MySQL-8.0/{archive}",
    "https://mirrors.tuna.tsinghua.edu.cn/mysql/downloads/MySQL-8.0/{archive}",
};

constexpr std::array<std::string_view, 3> kMariadbUrls{
    "https://downloads.mariadb.org/interstitial/mariadb-{version}/{archive}",
    "https://mirrors.aliyun.com/mariadb/mariadb-{version}/{archive}",
    "https://mirrors.tuna.tsinghua.edu.cn/mariadb/mariadb-{version}/{archive}",
};

constexpr std::array<MysqlSeries, 1> kMysqlSeries{{
    {"5.7.", "5.7", "mysql-{version}-linux-glibc2.12-x86_64.tar.gz"},
}};

}  // namespace

const MysqlEngine& mysql_engine() {
  // The values are positional and must follow the declaration order of MysqlEngine; two swapped
  // strings would still compile.
  static const MysqlEngine engine{
      "mysql",     "MySQL",   kMysqlVersions, kMysqlUrls, "mysql-{version}-linux-glibc2.28-x86_64.tar.xz",
      "",          kMysqlSeries, "mysql.log", false, "", "MYSQL",
  };
  return engine;
}

const MysqlEngine& mariadb_engine() {
  static const MysqlEngine engine{
      "mariadb",
      "MariaDB",
      kMariadbVersions,
      kMariadbUrls,
      "mariadb-{version}-linux-systemd-x86_64.tar.gz",
      "https://archive.mariadb.org/mariadb-{version}/bintar-linux-systemd-x86_64/sha256sums.txt",
      {},
      "mariadb.log",
      true,
      "scripts/mysql_install_db",
      "MARIADB",
  };
  return engine;
}

}  // namespace quoma
