// renumber-footnotes: writes a document with its bracketed footnotes
// renumbered in the order of their definitions after "@footnotes:".
#include "language_server.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
    return run_program(argc, argv, run_language_server);
}
