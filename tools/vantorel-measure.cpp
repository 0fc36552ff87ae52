// vantorel-measure: measures frame files and folders of frames and prints one result-JSON line per frame.
#include "tools/MeasureDriver.h"

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return vantorel::MeasureDriver::Run(arguments, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
