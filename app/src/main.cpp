/*
 * Hands the process arguments to `nerim::run` and returns its exit code.
 */
#include "startup/lib.hpp"

int main(int argc, char** argv) { return nerim::run(argc, argv); }
