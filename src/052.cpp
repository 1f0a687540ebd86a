// renumber-footnotes: writes a document with its bracketed footnotes
// renumbered in the order of their definitions after "@footnotes:".
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "build_index.hpp"
#include "fd_buffer.hpp"
#include "renumber.hpp"

namespace {

const char* const program = "renumber-footnotes";

int fail(const std::string& what, const std::string& reason) {
    std::cerr << program << ": " << what << ": " << reason << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << program << " FILE\n";
        return 2;
    }
    const std::string path = argv[1];

    input_buffer in_buf;
    if (const int err = in_buf.open(path.c_str()))
        return fail(path, std::strerror(err));
    std::istream input(&in_buf);
    input.exceptions(std::ios::badbit);

    output_buffer out_buf(STDOUT_FILENO);
    std::ostream output(&out_buf);
    output.exceptions(std::ios::badbit);

    try {
        renumber(input, output);
        output.flush();
    } catch (const read_error& e) {
        return fail(path, e.code().message());
    } catch (const write_error& e) {
        return fail("write error", e.code().message());
    } catch (const footnote_number_error& e) {
        return fail(path, e.what());
    } catch (const input_changed_error& e) {
        return fail(path, e.what());
    }
    in_buf.close();
    if (::close(STDOUT_FILENO) != 0)
        return fail("write error", std::strerror(errno));
    return 0;
}
