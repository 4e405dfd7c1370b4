// Entry point.  Including SDL.h lets SDL's main shim take over on the
// platforms that need one (the function is then SDL_main; on Windows the
// shim's WinMain passes the command line on as UTF-8).
#include <SDL.h>

#include "core/startup.h"
#include "platform/platform.h"

int main(int argc, char* argv[])
{
    // Before the first line is written: on Windows the console the program
    // was started from, if any.
    plat_console_init();
    return startup_main(argc, argv);
}
