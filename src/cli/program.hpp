// The program: which documents, in which mode, and the exit status.
#pragma once

// Runs the program on its command line and returns the exit status; every
// message has been written when it returns.
int run_program(int argc, char** argv);
