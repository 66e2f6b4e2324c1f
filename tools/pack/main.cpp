// mavrek-pack: writes a firmware release into a built Mavrek program, makes a ready bundle of a
// release, or shows a program's package.
#include <iostream>
#include <string>
#include <vector>

#include "pack/PackCommands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return packing::RunPackTool(args, std::cout, std::cerr);
}
