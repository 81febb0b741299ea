/*
 * Holds the command-line grammar as JSON text and hands it out as one parsed, shared object.
 * Commands nest through "subcommands": "env" has four of its own and takes no arguments itself,
 * while the others carry an "args" list directly. Positions count from 1 within a command. In `use
 * nodejs 20 -e dev`, for example, "nodejs" is the service (index 1), "20" the version (index 2)
 * and "dev" the environment, given through its short option.
 */
#include "context/app_context.hpp"

namespace quoma {
namespace {

// Every argument takes a value; "index" makes it positional, otherwise it is an option
// `--name` (with `-short` where given).
constexpr const char* kCliDefinition = R"json({
  "description": "Quoma - Environment and Service Management Tool",
  "subcommands": {
    "env": {
      "description": "Environment management",
      "subcommands": {
        "activate": {"description": "Activate an environment",
          "args": [{"name": "name", "description": "Environment name or ID", "index": 1, "takesValue": true}]},
        "create": {"description": "Create a new environment",
          "args": [{"name": "name", "description": "Environment name", "index": 1, "takesValue": true}]},
        "delete": {"description": "Delete an environment",
          "args": [{"name": "name", "description": "Environment name or ID", "index": 1, "takesValue": true}]},
        "list": {"description": "List all environments"}
      }
    },
    "install": {"description": "Download and install a service version",
      "args": [
        {"name": "service", "description": "Service type (nodejs, mongodb, mysql, redis)", "index": 1, "takesValue": true},
        {"name": "version", "description": "Version to install", "index": 2, "takesValue": true}]},
    "list": {"description": "List available versions or environments",
      "args": [
        {"name": "target", "description": "What to list: services, versions, envs", "index": 1, "takesValue": true},
        {"name": "service", "description": "Service type filter", "short": "s", "takesValue": true}]},
    "start": {"description": "Start a service",
      "args": [
        {"name": "service", "description": "Service type", "index": 1, "takesValue": true},
        {"name": "environment", "description": "Environment ID or name", "short": "e", "takesValue": true}]},
    "status": {"description": "Check service status",
      "args": [
        {"name": "service", "description": "Service type (optional, shows all if not specified)", "index": 1, "takesValue": true},
        {"name": "environment", "description": "Environment ID or name", "short": "e", "takesValue": true}]},
    "stop": {"description": "Stop a service",
      "args": [
        {"name": "service", "description": "Service type", "index": 1, "takesValue": true},
        {"name": "environment", "description": "Environment ID or name", "short": "e", "takesValue": true}]},
    "use": {"description": "Activate a service version in an environment",
      "args": [
        {"name": "service", "description": "Service type (nodejs, mongodb, mysql, redis)", "index": 1, "takesValue": true},
        {"name": "version", "description": "Version to activate", "index": 2, "takesValue": true},
        {"name": "environment", "description": "Environment ID or name", "short": "e", "takesValue": true}]}
  }
})json";

}  // namespace

// The text is parsed on the first call, and later calls return the same object. The language makes
// the initialization of a local static happen once even when several threads arrive together. The
// object is allocated and never deleted, so references to it stay valid while other statics are
// destroyed at exit.
const Json& cli_definition() {
  // Parsed into the sorted-key Json, which gives the definition its key order.
  static const Json* definition = new Json(Json::parse(kCliDefinition));
  // Callers share this object by const reference; one that wants to alter the definition has to
  // copy it, as build_app_context does by assignment.
  return *definition;
}

}  // namespace quoma
