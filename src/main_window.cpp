/*
 * Hands the process to the window program's start-up and event loop.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { return quoma::run(argc, argv); }
