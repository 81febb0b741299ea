#pragma once
// Start-up steps shared by the application, the developer harness and the tests.

namespace quoma {

// Creates the process-wide managers (configuration, shell profiles, environments,
// service data, installed services). A failure is logged by the initialiser and ignored:
// a manager that failed is created again at its next use.
// `rewrite_profiles` false (a launch that runs a subcommand) leaves the shell profiles
// as they are: the shell manager is then created at its first use, without the rewrite.
void initialize_managers(bool rewrite_profiles = true);

}  // namespace quoma
