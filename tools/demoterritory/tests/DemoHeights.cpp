// demo-terrain-heights: the demo territory's ground as the program tests
// need it to place what they add on it. Without arguments it prints the
// island's centre x y, its radius and its highest height; every line "x y"
// read from standard input is answered with the ground height there (the
// territory of the default parameters, as the demo program makes it).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "DemoTerritory.h"

int main(int argc, char** argv)
{
    const demoterritory::CDemoTerrain t{demoterritory::Parameters{}};
    if (argc == 1) {
        std::printf("%.3f %.3f %.3f %.3f\n", t.CentreX(), t.CentreY(), t.Radius(), t.MaximumHeight());
        return 0;
    }
    if (argc != 2 || std::strcmp(argv[1], "-")) {
        std::fprintf(stderr, "usage: %s [-]   (with -: lines \"x y\" on standard input)\n", argv[0]);
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        double x = 0, y = 0;
        if (!(in >> x >> y)) {
            std::fprintf(stderr, "demo-terrain-heights: not a point: %s\n", line.c_str());
            return 1;
        }
        std::printf("%.3f\n", t.Height(x, y));
    }
    return 0;
}
