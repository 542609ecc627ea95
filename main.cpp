/*
 * Program entry point: hands the command line to kithward_lib::run and returns its status.
 */
#include "app/lib.hpp"

int main(int argc, char** argv) {
    return kithward_lib::run(argc, argv);
}
