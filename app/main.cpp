/*
 * Hands the command line to Program::Main and returns its exit code.
 */
#include "app/AppQmlPlugins.h"
#include "app/Program.h"

int main(int argc, char** argv) {
    return vantorel::Program::Main(argc, argv);
}
