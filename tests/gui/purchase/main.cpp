// The purchase GUI tests run in one private world for the whole process: the engine's web
// context, the data folder and the cookie store are made once per process, so they must
// not point at a folder that one test's TempEnv removes when it ends.

#include "gui_support.h"
#include "support/temp_env.h"

int main(int argc, char** argv) {
    lumat::test::TempEnv world;
    return lumat::test::GuiTestMain(argc, argv);
}
