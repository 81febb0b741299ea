#pragma once
// The reply records that window commands answer with. Each says how it is written:
// CommandResponse and EnvironmentCommandResult keep the order success, message, data;
// ServiceDataResult and ServiceResult are written as a sorted JSON value.

#include <optional>
#include <string>

#include "types/serde.hpp"

namespace quoma {

// Reply of every per-service command; `data` is null when there is nothing to send.
struct CommandResponse {
  bool success = false;
  std::string message;
  Json data = nullptr;

  static CommandResponse ok(std::string message, Json data = nullptr) {
    return {true, std::move(message), std::move(data)};
  }
  static CommandResponse fail(std::string message) { return {false, std::move(message), nullptr}; }
  OrderedJson to_json() const;
};

// Reply of the environment and file commands: the same form as CommandResponse.
struct EnvironmentCommandResult : CommandResponse {
  using CommandResponse::CommandResponse;
  EnvironmentCommandResult(CommandResponse r) : CommandResponse(std::move(r)) {}  // NOLINT
};

// Reply of the service-data commands: written as a sorted value, `data` null when absent.
struct ServiceDataResult {
  bool success = false;
  std::string message;
  Json data = nullptr;
  Json to_json() const;
};

// Reply of the installed-service commands: `data` left out when absent.
struct ServiceResult {
  bool success = false;
  std::string message;
  std::optional<Json> data;
  Json to_json() const;
};

// {"message": …, "success": false}
Json failure_object(const std::string& message);
// {"message": …, "success": …}
Json short_object(bool success, const std::string& message);

}  // namespace quoma
