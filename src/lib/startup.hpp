#pragma once
// Start-up steps shared by the application, the developer harness and the tests.

namespace quoma {

// Creates the process-wide managers (configuration, shell profiles, environments,
// service data, installed services). A failure is logged by the initialiser and ignored:
// a manager that failed is created again at its next use.
void initialize_managers();

}  // namespace quoma
