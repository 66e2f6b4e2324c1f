// package_probe OUT: writes the package bytes that this program reads at run time into OUT,
// so that a test can compare them with the bytes packed into this program's file.
#include <fstream>
#include <iostream>

#include "package/EmbeddedPackage.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: package_probe OUT\n";
        return 2;
    }
    const auto bytes = package::EmbeddedPackageBytes();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "package_probe: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
