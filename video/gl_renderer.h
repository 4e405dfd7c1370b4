// OpenGL 3.3 presenter and its filters.
#pragma once

int gl_renderer_selftest(void);
