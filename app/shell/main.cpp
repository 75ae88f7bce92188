/*
 * Hands the command line to the start routine and exits with 0 when that returns.
 */
#include "app/shell/start.h"

int main(int argc, char** argv) { ovelta_lib::start::run(argc, argv); }
