/*
 * Hands the process to the launcher and returns its exit code.
 */
#include "lib/launcher.hpp"

int main(int argc, char** argv) { return quoma::run_launcher(argc, argv); }
