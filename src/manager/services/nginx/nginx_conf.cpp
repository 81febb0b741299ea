/*
 * Finds the pid file and error log that an nginx configuration names, without running nginx. A
 * small lexer turns the text into words and punctuation, read_main_directives picks two directives
 * out of that stream, and master_files fills in defaults and resolves relative paths against the
 * prefix. Nothing here reports an error: text that cannot be read or makes no sense simply yields
 * fewer directives, and so the defaults.
 */
#include "manager/services/nginx/nginx_conf.hpp"

#include <vector>

#include "core/read_file.hpp"

namespace quoma::nginx_conf {

namespace fs = std::filesystem;

namespace {

// nginx's lexer in small: blanks separate words, ';' ends a directive, '{' and '}' open
// and close blocks, '#' starts a comment, quotes hold blanks and take backslash escapes.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  enum class Kind { Word, End, Open, Close, Eof };
  struct Token {
    Kind kind;
    std::string word;
  };

  Token next() {
    skip_blanks_and_comments();
    if (pos_ >= text_.size()) return {Kind::Eof, {}};
    char c = text_[pos_];
    if (c == ';') return ++pos_, Token{Kind::End, {}};
    if (c == '{') return ++pos_, Token{Kind::Open, {}};
    if (c == '}') return ++pos_, Token{Kind::Close, {}};
    if (c == '"' || c == '\'') return {Kind::Word, quoted(c)};
    std::string word;
    // Only a blank or one of ; { } ends a bare word, so a # or a quote in its middle stays part of
    // it: a#b is one word.
    while (pos_ < text_.size() && !is_blank(text_[pos_]) && std::string_view(";{}").find(text_[pos_]) == std::string_view::npos)
      word += text_[pos_++];
    return {Kind::Word, word};
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void skip_blanks_and_comments() {
    while (pos_ < text_.size()) {
      if (is_blank(text_[pos_])) {
        ++pos_;
      } else if (text_[pos_] == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Drops the backslash and keeps the character after it, so "a\"b" gives a"b. An empty pair of
  // quotes still yields a word, which counts as an argument. Without a closing quote the word runs
  // to the end of the text and pos_ ends one past it, which is why next tests with >=.
  std::string quoted(char quote) {
    std::string word;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != quote) {
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      word += text_[pos_++];
    }
    ++pos_;
    return word;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

fs::path under_prefix(const std::string& path, const fs::path& prefix) {
  fs::path p(path);
  return p.is_absolute() ? p : prefix / p;
}

}  // namespace

// Words gather until a ; or a brace ends them. In "error_log logs/e.log warn; events { use epoll;
// }" the first ; comes at depth 0 and gives logs/e.log, the { discards "events", and the inner
// directive is skipped at depth 1. Words with no ; before the end of the text are dropped.
MainDirectives read_main_directives(std::string_view text) {
  MainDirectives found;
  Lexer lexer(text);
  int depth = 0;
  std::vector<std::string> words;
  for (auto token = lexer.next(); token.kind != Lexer::Kind::Eof; token = lexer.next()) {
    switch (token.kind) {
      case Lexer::Kind::Word: words.push_back(std::move(token.word)); break;
      case Lexer::Kind::Open: ++depth; words.clear(); break;
      // Stops at 0, so that a stray } does not push later main-level directives out of reach.
      case Lexer::Kind::Close: depth = depth > 0 ? depth - 1 : 0; words.clear(); break;
      case Lexer::Kind::End:
        if (depth == 0 && words.size() >= 2) {
          // The first occurrence wins; a later one does not overwrite it.
          if (words[0] == "pid" && !found.pid) found.pid = words[1];
          if (words[0] == "error_log" && !found.error_log) found.error_log = words[1];
        }
        words.clear();
        break;
      case Lexer::Kind::Eof: break;
    }
  }
  return found;
}

MasterFiles master_files(const fs::path& conf, const fs::path& prefix) {
  MainDirectives found;
  // Status polls read it: a FIFO in its place must not hold them.
  if (auto text = read_regular_file(conf, std::size_t{16} << 20)) found = read_main_directives(*text);
  MasterFiles files;
  // With prefix /opt/n the default becomes /opt/n/logs/nginx.pid, while an absolute path from the
  // file is taken as it is.
  files.pid_file = under_prefix(found.pid.value_or("logs/nginx.pid"), prefix);
  const std::string log = found.error_log.value_or("logs/error.log");
  if (log != "stderr" && !log.starts_with("syslog:") && !log.starts_with("memory:"))
    files.error_log = under_prefix(log, prefix);
  return files;
}

}  // namespace quoma::nginx_conf
