// Entry point.  Including SDL.h lets SDL's main shim take over on the
// platforms that need one (the function is then SDL_main).
#include <SDL.h>

#include "core/startup.h"

int main(int argc, char* argv[])
{
    return startup_main(argc, argv);
}
