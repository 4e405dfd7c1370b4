#include "video/gl_renderer.h"

#include <cstdio>

int gl_renderer_selftest(void)
{
    fprintf(stderr, "GL_SELFTEST_FAIL: OpenGL presenter is not built\n");
    return 1;
}
