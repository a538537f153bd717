// A program that takes the client's interactive start, for the tests of single instance and
// of the missing skin: "--no-skin" starts with no skin archive.

#include <cstring>

#include "main/interactive_road.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--no-skin") == 0)
        return lumat::app::RunInteractiveRoadWithSkin(nullptr, 0);
    return lumat::app::RunInteractiveRoad();
}
