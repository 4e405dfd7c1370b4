// OpenGL 3.3 core presenter and its filters.
#include "video/gl_renderer.h"

#include <SDL_opengl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

// ---- entry points -------------------------------------------------------------------

struct gl_entry_points {
    // These are filled at init through SDL_GL_GetProcAddress, while older calls such as
    // glTexImage2D and glViewport are made directly. The fields can be in any order, because the
    // table below addresses them by offset.
    PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray;
    PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays;
    PFNGLGENBUFFERSPROC GenBuffers;
    PFNGLBINDBUFFERPROC BindBuffer;
    PFNGLBUFFERDATAPROC BufferData;
    PFNGLDELETEBUFFERSPROC DeleteBuffers;
    PFNGLCREATESHADERPROC CreateShader;
    PFNGLSHADERSOURCEPROC ShaderSource;
    PFNGLCOMPILESHADERPROC CompileShader;
    PFNGLGETSHADERIVPROC GetShaderiv;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
    PFNGLDELETESHADERPROC DeleteShader;
    PFNGLCREATEPROGRAMPROC CreateProgram;
    PFNGLATTACHSHADERPROC AttachShader;
    PFNGLLINKPROGRAMPROC LinkProgram;
    PFNGLGETPROGRAMIVPROC GetProgramiv;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
    PFNGLUSEPROGRAMPROC UseProgram;
    PFNGLDELETEPROGRAMPROC DeleteProgram;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
    PFNGLUNIFORM1IPROC Uniform1i;
    PFNGLUNIFORM2FPROC Uniform2f;
    PFNGLUNIFORM4FPROC Uniform4f;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray;
    PFNGLACTIVETEXTUREPROC ActiveTexture;
};

// Name and slot of every entry point, in lookup order.
static const struct {
    // name is passed to SDL_GL_GetProcAddress; offset is the byte position in gl_entry_points that
    // receives the returned pointer.
    const char* name;
    size_t offset;
} k_gl_entries[GL_RENDERER_ENTRY_COUNT] = {
    {"glGenVertexArrays", offsetof(gl_entry_points, GenVertexArrays)},
    {"glBindVertexArray", offsetof(gl_entry_points, BindVertexArray)},
    {"glDeleteVertexArrays", offsetof(gl_entry_points, DeleteVertexArrays)},
    {"glGenBuffers", offsetof(gl_entry_points, GenBuffers)},
    {"glBindBuffer", offsetof(gl_entry_points, BindBuffer)},
    {"glBufferData", offsetof(gl_entry_points, BufferData)},
    {"glDeleteBuffers", offsetof(gl_entry_points, DeleteBuffers)},
    {"glCreateShader", offsetof(gl_entry_points, CreateShader)},
    {"glShaderSource", offsetof(gl_entry_points, ShaderSource)},
    {"glCompileShader", offsetof(gl_entry_points, CompileShader)},
    {"glGetShaderiv", offsetof(gl_entry_points, GetShaderiv)},
    {"glGetShaderInfoLog", offsetof(gl_entry_points, GetShaderInfoLog)},
    {"glDeleteShader", offsetof(gl_entry_points, DeleteShader)},
    {"glCreateProgram", offsetof(gl_entry_points, CreateProgram)},
    {"glAttachShader", offsetof(gl_entry_points, AttachShader)},
    {"glLinkProgram", offsetof(gl_entry_points, LinkProgram)},
    {"glGetProgramiv", offsetof(gl_entry_points, GetProgramiv)},
    {"glGetProgramInfoLog", offsetof(gl_entry_points, GetProgramInfoLog)},
    {"glUseProgram", offsetof(gl_entry_points, UseProgram)},
    {"glDeleteProgram", offsetof(gl_entry_points, DeleteProgram)},
    {"glGetUniformLocation", offsetof(gl_entry_points, GetUniformLocation)},
    {"glUniform1i", offsetof(gl_entry_points, Uniform1i)},
    {"glUniform2f", offsetof(gl_entry_points, Uniform2f)},
    {"glUniform4f", offsetof(gl_entry_points, Uniform4f)},
    {"glVertexAttribPointer", offsetof(gl_entry_points, VertexAttribPointer)},
    {"glEnableVertexAttribArray", offsetof(gl_entry_points, EnableVertexAttribArray)},
    {"glActiveTexture", offsetof(gl_entry_points, ActiveTexture)},
};
// The struct must hold exactly as many pointer-sized slots as the table has entries, so adding a
// field without a table row fails to compile.
static_assert(sizeof(gl_entry_points) == GL_RENDERER_ENTRY_COUNT * sizeof(void*), "one slot per entry point");

// ---- state ------------------------------------------------------------------------------

struct gl_program {
    // A location is -1 when the linked program lacks that uniform (the OSD shader has only u_tex),
    // and present skips those.
    GLuint program;
    GLint u_tex, u_tex_size, u_crop, u_out_size;
};

// Zeroed by shutdown. A null DeleteProgram there means loading never completed, and shutdown then
// skips program deletion.
static gl_entry_points g_gl = {};

// A non-null ctx is what gl_renderer_is_ready reports; the other handles are only meaningful while
// it is set.
static struct {
    SDL_GLContext ctx = nullptr;
    gl_program progs[GL_RENDERER_FILTER_COUNT] = {};
    gl_program osd_prog = {};
    GLuint vao = 0, vbo = 0;
    GLuint game_tex = 0;
    // The sizes the texture storage was last defined with. They are 0 after init, so the first
    // present always defines the storage.
    int game_tex_w = 0, game_tex_h = 0;
    // The min/mag filter last applied to the frame texture, returned by
    // gl_renderer_frame_tex_filter.
    GLint game_tex_filter = 0;
    GLuint osd_tex = 0;
    int osd_tex_w = 0, osd_tex_h = 0;
    gl_renderer_stats stats = {};
} g_glr;

// ---- shaders ----------------------------------------------------------------------------

static const char* const k_vs_fullscreen = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main()
{
    v_uv = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

// Shared by the four filters: t is the texel-space position inside the
// source rectangle; direct fetches are bounded to [cmin, cmax].
#define FS_HEADER                                                   \
    "#version 330 core\n"                                           \
    "in vec2 v_uv;\n"                                               \
    "out vec4 o_colour;\n"                                          \
    "uniform sampler2D u_tex;\n"                                    \
    "uniform vec2 u_tex_size;\n"                                    \
    "uniform vec4 u_crop;\n"                                        \
    "uniform vec2 u_out_size;\n"                                    \
    "vec2 src_pos() { return u_crop.xy + v_uv * u_crop.zw; }\n"     \
    "ivec2 crop_min() { return ivec2(u_crop.xy); }\n"               \
    "ivec2 crop_max() { return ivec2(u_crop.xy + u_crop.zw) - 1; }\n"

// Sharp bilinear sample at texel position t: the blend between neighbouring
// texels is squeezed into a band one output pixel wide.
#define FS_SHARP_SAMPLE                                                          \
    "vec3 sharp_sample(vec2 t, vec2 scale)\n"                                    \
    "{\n"                                                                        \
    "    vec2 f = t - 0.5;\n"                                                    \
    "    vec2 i = floor(f);\n"                                                   \
    "    vec2 s = f - i;\n"                                                      \
    "    vec2 s2 = clamp((s - 0.5) * scale + 0.5, 0.0, 1.0);\n"                  \
    "    vec2 p = clamp(i + 0.5 + s2, u_crop.xy + 0.5, u_crop.xy + u_crop.zw - 0.5);\n" \
    "    return texture(u_tex, p / u_tex_size).rgb;\n"                           \
    "}\n"                                                                        \
    "vec2 sharp_scale() { return max(u_out_size / max(u_crop.zw, vec2(1.0)), vec2(1.0)); }\n"

// texelFetch reads one exact texel and ignores the sampler filter. The floor is clamped to the
// crop, so v_uv reaching 1.0 on the right or bottom edge still reads the last cropped texel.
static const char* const k_fs_nearest = FS_HEADER R"(
void main()
{
    ivec2 p = clamp(ivec2(floor(src_pos())), crop_min(), crop_max());
    o_colour = vec4(texelFetch(u_tex, p, 0).rgb, 1.0);
}
)";

// This filter depends on texture() interpolation, so present switches the frame texture to
// GL_LINEAR for filter 1. Example: a 288-wide crop shown 560 wide gives a scale of about 1.94. A
// texel fraction of 0.75 becomes 0.25 * 1.94 + 0.5, about 0.99, so nearly the whole blend happens
// within one output pixel.
static const char* const k_fs_sharp_bilinear = FS_HEADER FS_SHARP_SAMPLE R"(
void main()
{
    o_colour = vec4(sharp_sample(src_pos(), sharp_scale()), 1.0);
}
)";

// Edge-directed corner blending.  The output pixel's quadrant of the centre
// texel E is evaluated as the bottom-right corner of a neighbourhood mirrored
// to match (sgn); only the texels the corner rule reads are fetched.
static const char* const k_fs_xbrz = FS_HEADER R"(
const float XBRZ_THRESH = 0.35;
const float EQUAL_TOL = 0.14;
const float DOM_RATIO = 2.2;
const float STEEP_RATIO = 2.2;

float dist(vec3 a, vec3 b)
{
    vec3 d = a - b;
    float y = 0.299 * d.r + 0.587 * d.g + 0.114 * d.b;
    float cb = -0.169 * d.r - 0.331 * d.g + 0.500 * d.b;
    float cr = 0.500 * d.r - 0.419 * d.g - 0.081 * d.b;
    return sqrt(48.0 * y * y + 7.0 * cb * cb + 6.0 * cr * cr);
}
bool eq(vec3 a, vec3 b) { return dist(a, b) < EQUAL_TOL; }

ivec2 g_pc;
ivec2 g_sgn;
vec3 px(int dx, int dy)
{
    ivec2 p = clamp(g_pc + ivec2(dx, dy) * g_sgn, crop_min(), crop_max());
    return texelFetch(u_tex, p, 0).rgb;
}

void main()
{
    vec2 t = src_pos();
    g_pc = clamp(ivec2(floor(t)), crop_min(), crop_max());
    vec2 f = fract(t);
    float scale = max(min(u_out_size.x / max(u_crop.z, 1.0), u_out_size.y / max(u_crop.w, 1.0)), 1.0);
    float aa = clamp(1.1 / scale, 0.05, 0.38);
    g_sgn = ivec2(f.x >= 0.5 ? 1 : -1, f.y >= 0.5 ? 1 : -1);
    vec2 q = (f - 0.5) * 2.0 * vec2(g_sgn);

    vec3 B = px(0, -1), C = px(1, -1);
    vec3 D = px(-1, 0), E = px(0, 0), F = px(1, 0), F4 = px(2, 0);
    vec3 G = px(-1, 1), H = px(0, 1), I = px(1, 1);
    vec3 H5 = px(0, 2);

    vec3 result = E;
    float d_fh = dist(F, H);
    if (!((eq(E, F) && eq(E, H)) || d_fh > XBRZ_THRESH)) {
        float diag1 = dist(B, F) + dist(F, H5) + dist(D, H) + dist(H, F4) + 4.0 * dist(E, I);
        float diag2 = dist(C, E) + dist(E, G) + dist(F4, I) + dist(I, H5) + 4.0 * d_fh;
        bool blend = diag2 < diag1 && !(eq(E, B) && eq(E, D)) && dist(E, F) > 0.08 && dist(E, H) > 0.08;
        bool shallow = DOM_RATIO * dist(F, G) <= dist(H, C) && !eq(E, G) && !eq(D, G);
        bool steep = STEEP_RATIO * dist(H, C) <= dist(F, G) && !eq(E, C) && !eq(B, C);
        if (!blend && dist(E, I) > DOM_RATIO * d_fh && !eq(E, F) && !eq(E, H) && eq(F, H))
            blend = dist(B, F) + dist(D, H) > 2.0 * d_fh;
        if (blend) {
            vec3 bc = dist(E, F) <= dist(E, H) ? F : H;
            float line;
            if (shallow && !steep)
                line = 0.5 * q.x + q.y - 0.92;
            else if (steep && !shallow)
                line = q.x + 0.5 * q.y - 0.92;
            else
                line = q.x + q.y - 1.35;
            result = mix(E, bc, smoothstep(-aa, aa, line));
        }
    }
    o_colour = vec4(result, 1.0);
}
)";

// Barrel-warps v_uv: a corner at c = (0.5, 0.5) moves to 1 + 0.5 * 0.5 * 0.064 = 1.016, outside
// the unit square, so it is drawn black. It then takes a sharp sample with a softer vertical blend
// and adds a small bloom from four taps 1.15 texels away, clamped inside the crop. Scanlines are a
// Gaussian across each source row that widens with brightness. A three-column mask follows
// gl_FragCoord.x, and the edges fade over 1.5% of the picture. It needs GL_LINEAR, set for filter
// 3.
static const char* const k_fs_crt = FS_HEADER FS_SHARP_SAMPLE R"(
void main()
{
    vec2 c = v_uv - 0.5;
    vec2 uv = v_uv + c * dot(c, c) * 0.064;
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
        o_colour = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 t = u_crop.xy + uv * u_crop.zw;
    vec2 scale = sharp_scale();
    scale.y *= 0.85;
    vec3 col = sharp_sample(t, scale);

    vec2 off = 1.15 / u_tex_size;
    vec2 lo = (u_crop.xy + 0.5) / u_tex_size;
    vec2 hi = (u_crop.xy + u_crop.zw - 0.5) / u_tex_size;
    vec2 base = clamp(t, u_crop.xy + 0.5, u_crop.xy + u_crop.zw - 0.5) / u_tex_size;
    vec3 bloom = texture(u_tex, clamp(base + vec2(off.x, 0.0), lo, hi)).rgb
               + texture(u_tex, clamp(base - vec2(off.x, 0.0), lo, hi)).rgb
               + texture(u_tex, clamp(base + vec2(0.0, off.y), lo, hi)).rgb
               + texture(u_tex, clamp(base - vec2(0.0, off.y), lo, hi)).rgb;
    col += 0.11 * (bloom * 0.25);

    float d = fract(uv.y * u_crop.w) - 0.5;
    float luma = dot(col, vec3(0.299, 0.587, 0.114));
    float sigma = 0.26 + (0.42 - 0.26) * luma;
    float scan = exp(-(d * d) / (2.0 * sigma * sigma));
    col *= 0.58 + (1.06 - 0.58) * scan;

    int m = int(mod(floor(gl_FragCoord.x), 3.0));
    vec3 mask = vec3(0.91);
    mask[m] = 1.07;
    col *= mask;

    vec2 e = min(uv, 1.0 - uv);
    col *= smoothstep(0.0, 0.015, e.x) * smoothstep(0.0, 0.015, e.y) * 1.08;
    o_colour = vec4(clamp(col, 0.0, 1.0), 1.0);
}
)";

// Copies the OSD texture across the whole drawable; blending is set up by present, not here.
static const char* const k_fs_osd = R"(#version 330 core
in vec2 v_uv;
out vec4 o_colour;
uniform sampler2D u_tex;
void main()
{
    o_colour = texture(u_tex, v_uv);
}
)";

// Four vertices of a triangle strip: position x, y then texture u, v; (0, 0)
// is the top-left of the viewport, where row 0 of the frame goes.
static const float k_quad[16] = {
    -1.0f, -1.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f,  //
    1.0f,  1.0f,  1.0f, 0.0f,  //
};

// Logs the failure, deletes any shader object and returns 0, which every caller treats as failure.
static GLuint compile_shader(GLenum type, const char* source, const char* name)
{
    GLuint sh = g_gl.CreateShader(type);
    if (sh == 0) {
        fprintf(stderr, "gl_renderer: shader compile failed (%s): %s\n", name, "no shader object");
        return 0;
    }
    g_gl.ShaderSource(sh, 1, &source, nullptr);
    g_gl.CompileShader(sh);
    GLint ok = GL_FALSE;
    g_gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024];
        log[0] = '\0';
        g_gl.GetShaderInfoLog(sh, sizeof log, nullptr, log);
        fprintf(stderr, "gl_renderer: shader compile failed (%s): %s\n", name, log);
        g_gl.DeleteShader(sh);
        return 0;
    }
    return sh;
}

static int build_program(gl_program* record, const char* fragment_source, const char* name)
{
    // The record is zeroed and its locations set to -1 first, so a failed build leaves program 0,
    // which shutdown skips.
    memset(record, 0, sizeof *record);
    record->u_tex = record->u_tex_size = record->u_crop = record->u_out_size = -1;
    GLuint vs = compile_shader(GL_VERTEX_SHADER, k_vs_fullscreen, "vs_fullscreen");
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment_source, name);
    // When either stage fails, whichever shader did compile is deleted before returning.
    if (vs == 0 || fs == 0) {
        if (vs) g_gl.DeleteShader(vs);
        if (fs) g_gl.DeleteShader(fs);
        return 0;
    }
    GLuint prog = g_gl.CreateProgram();
    g_gl.AttachShader(prog, vs);
    g_gl.AttachShader(prog, fs);
    g_gl.LinkProgram(prog);
    // Deleting after the link is allowed, because GL keeps attached shaders alive for as long as
    // the program holds them.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint ok = GL_FALSE;
    g_gl.GetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024];
        log[0] = '\0';
        g_gl.GetProgramInfoLog(prog, sizeof log, nullptr, log);
        fprintf(stderr, "gl_renderer: program link failed (%s): %s\n", name, log);
        g_gl.DeleteProgram(prog);
        return 0;
    }
    // Uniform locations are looked up only after a successful link.
    record->program = prog;
    record->u_tex = g_gl.GetUniformLocation(prog, "u_tex");
    record->u_tex_size = g_gl.GetUniformLocation(prog, "u_tex_size");
    record->u_crop = g_gl.GetUniformLocation(prog, "u_crop");
    record->u_out_size = g_gl.GetUniformLocation(prog, "u_out_size");
    return 1;
}

// ---- life cycle -------------------------------------------------------------------------

void gl_renderer_set_vsync(int on)
{
    if (!g_glr.ctx) return;
    // Interval -1 asks for adaptive vsync. When SDL reports that as refused, plain vsync (1) is
    // requested instead.
    if (!on) {
        SDL_GL_SetSwapInterval(0);
    } else if (SDL_GL_SetSwapInterval(-1) != 0) {
        SDL_GL_SetSwapInterval(1);
    }
}

// Clamp-to-edge stops linear sampling at a border from blending in texels from the opposite side.
static void create_texture(GLuint* tex, GLint filter)
{
    glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void gl_renderer_shutdown(void)
{
    // GL objects are deleted only while the context exists, but the state below is reset in every
    // case. Shutdown can therefore run before init or twice in a row.
    if (g_glr.ctx) {
        if (g_gl.DeleteProgram) {
            for (gl_program& p : g_glr.progs) {
                if (p.program) g_gl.DeleteProgram(p.program);
            }
            if (g_glr.osd_prog.program) g_gl.DeleteProgram(g_glr.osd_prog.program);
        }
        if (g_glr.game_tex) glDeleteTextures(1, &g_glr.game_tex);
        if (g_glr.osd_tex) glDeleteTextures(1, &g_glr.osd_tex);
        if (g_glr.vbo && g_gl.DeleteBuffers) g_gl.DeleteBuffers(1, &g_glr.vbo);
        if (g_glr.vao && g_gl.DeleteVertexArrays) g_gl.DeleteVertexArrays(1, &g_glr.vao);
        SDL_GL_DeleteContext(g_glr.ctx);
    }
    memset(g_glr.progs, 0, sizeof g_glr.progs);
    memset(&g_glr.osd_prog, 0, sizeof g_glr.osd_prog);
    g_glr.ctx = nullptr;
    g_glr.vao = g_glr.vbo = 0;
    g_glr.game_tex = g_glr.osd_tex = 0;
    g_glr.game_tex_w = g_glr.game_tex_h = 0;
    g_glr.osd_tex_w = g_glr.osd_tex_h = 0;
    g_glr.game_tex_filter = 0;
    // The pointers are cleared last because the deletions above still call through them.
    memset(&g_gl, 0, sizeof g_gl);
}

int gl_renderer_init(SDL_Window* window, int vsync)
{
    // Init starts with shutdown, so calling it again replaces the previous context and its
    // objects.
    gl_renderer_shutdown();
    memset(&g_glr.stats, 0, sizeof g_glr.stats);
    g_glr.ctx = SDL_GL_CreateContext(window);
    if (!g_glr.ctx) {
        fprintf(stderr, "gl_renderer: SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        return 0;
    }
    int missing = 0;
    // Every name is looked up even after a miss, so the log lists all missing symbols. A null
    // result is still copied into its slot.
    for (const auto& e : k_gl_entries) {
        void* fn = SDL_GL_GetProcAddress(e.name);
        if (!fn) {
            fprintf(stderr, "gl_renderer: missing GL symbol %s\n", e.name);
            missing = 1;
        }
        memcpy(reinterpret_cast<char*>(&g_gl) + e.offset, &fn, sizeof fn);
    }
    if (missing) {
        gl_renderer_shutdown();
        return 0;
    }
    gl_renderer_set_vsync(vsync);

    // The VAO records the quad layout once: a 16-byte stride with position at offset 0 and uv at
    // offset 8. Attributes 0 and 1 match the vertex shader's layout locations.
    g_gl.GenVertexArrays(1, &g_glr.vao);
    g_gl.BindVertexArray(g_glr.vao);
    g_gl.GenBuffers(1, &g_glr.vbo);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, g_glr.vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof k_quad, k_quad, GL_STATIC_DRAW);
    g_gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(0));
    g_gl.EnableVertexAttribArray(0);
    g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    g_gl.EnableVertexAttribArray(1);
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);

    // Both texture sizes are set to 0, so the first present defines each texture with
    // glTexImage2D.
    create_texture(&g_glr.game_tex, GL_NEAREST);
    g_glr.game_tex_filter = GL_NEAREST;
    create_texture(&g_glr.osd_tex, GL_LINEAR);
    g_glr.game_tex_w = g_glr.game_tex_h = 0;
    g_glr.osd_tex_w = g_glr.osd_tex_h = 0;

    int built = 0;
    built += build_program(&g_glr.progs[0], k_fs_nearest, "nearest");
    built += build_program(&g_glr.progs[1], k_fs_sharp_bilinear, "sharp_bilinear");
    built += build_program(&g_glr.progs[2], k_fs_xbrz, "xbrz");
    built += build_program(&g_glr.progs[3], k_fs_crt, "crt");
    built += build_program(&g_glr.osd_prog, k_fs_osd, "osd");
    // All five programs must build. glGetError also catches any error left by the setup calls
    // above.
    if (built != 5 || glGetError() != GL_NO_ERROR) {
        gl_renderer_shutdown();
        return 0;
    }
    return 1;
}

int gl_renderer_is_ready(void) { return g_glr.ctx != nullptr; }

void gl_renderer_finish(void)
{
    // Blocks until every GL command issued so far has completed.
    if (g_glr.ctx) glFinish();
}
gl_renderer_stats gl_renderer_get_stats(void) { return g_glr.stats; }
int gl_renderer_frame_tex_filter(void) { return g_glr.ctx ? g_glr.game_tex_filter : 0; }

// ---- presenting ---------------------------------------------------------------------------

void gl_renderer_present(const uint8_t* rgba, int w, int h, int crop_x, int crop_y, int crop_w, int crop_h,
                         int drawable_w, int drawable_h, int vp_x, int vp_y, int vp_w, int vp_h, int filter,
                         const uint32_t* osd_pixels, int osd_w, int osd_h, int osd_dirty, int osd_visible)
{
    if (!g_glr.ctx) return;
    // An out-of-range filter falls back to nearest.
    if (filter < 0 || filter >= GL_RENDERER_FILTER_COUNT) filter = 0;
    g_glr.stats.presents++;

    g_gl.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g_glr.game_tex);
    // Filters 1 and 3 sample with texture() and need linear filtering. Filters 0 and 2 use
    // texelFetch, which ignores the filter, so nearest is set for them.
    const GLint tex_filter = (filter == 1 || filter == 3) ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, tex_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, tex_filter);
    g_glr.game_tex_filter = tex_filter;
    // RGBA rows are always a multiple of 4 bytes, so alignment 4 never adds padding. Row length 0
    // reads rows packed at w pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // At an unchanged size the storage is updated in place. Any size change, such as 320x200 to
    // 410x192, redefines it.
    if (w == g_glr.game_tex_w && h == g_glr.game_tex_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        g_glr.stats.frame_tex_updates++;
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        g_glr.game_tex_w = w;
        g_glr.game_tex_h = h;
        g_glr.stats.frame_tex_defines++;
    }

    // The whole drawable is cleared first, so the area outside the game viewport stays black.
    glViewport(0, 0, drawable_w, drawable_h);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);

    // GL counts viewport y from the bottom, while vp_y counts from the top. Example: drawable
    // height 360 with vp_y 20 and vp_h 300 gives a GL y of 40.
    glViewport(vp_x, drawable_h - vp_y - vp_h, vp_w, vp_h);
    const gl_program& p = g_glr.progs[filter];
    g_gl.UseProgram(p.program);
    // The frame texture is bound on unit 0, so every sampler uniform is 0.
    if (p.u_tex >= 0) g_gl.Uniform1i(p.u_tex, 0);
    if (p.u_tex_size >= 0) g_gl.Uniform2f(p.u_tex_size, (float)w, (float)h);
    if (p.u_crop >= 0) g_gl.Uniform4f(p.u_crop, (float)crop_x, (float)crop_y, (float)crop_w, (float)crop_h);
    // The output size is the viewport in pixels; the sharp scale and the xBRZ blend band are
    // derived from it.
    if (p.u_out_size >= 0) g_gl.Uniform2f(p.u_out_size, (float)vp_w, (float)vp_h);
    g_gl.BindVertexArray(g_glr.vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    // The OSD pass reuses texture unit 0 and the same quad, and runs only when the layer is
    // visible and pixels are given.
    if (osd_visible && osd_pixels) {
        glBindTexture(GL_TEXTURE_2D, g_glr.osd_tex);
        // A size change redefines the OSD texture. Otherwise it is uploaded only when marked
        // dirty, so an unchanged layer costs no transfer.
        if (osd_w != g_glr.osd_tex_w || osd_h != g_glr.osd_tex_h) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, osd_w, osd_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, osd_pixels);
            g_glr.osd_tex_w = osd_w;
            g_glr.osd_tex_h = osd_h;
            g_glr.stats.osd_tex_defines++;
        } else if (osd_dirty) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, osd_w, osd_h, GL_RGBA, GL_UNSIGNED_BYTE, osd_pixels);
            g_glr.stats.osd_tex_updates++;
        }
        // The OSD covers the whole drawable, bars included, and is alpha-blended over what was
        // drawn.
        glViewport(0, 0, drawable_w, drawable_h);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        g_gl.UseProgram(g_glr.osd_prog.program);
        if (g_glr.osd_prog.u_tex >= 0) g_gl.Uniform1i(g_glr.osd_prog.u_tex, 0);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisable(GL_BLEND);
        g_glr.stats.osd_draws++;
    }

    // The VAO and program are unbound so later direct GL calls do not run with them bound.
    g_gl.BindVertexArray(0);
    g_gl.UseProgram(0);
}

// ---- --test-shaders ---------------------------------------------------------------------

int gl_renderer_selftest(void)
{
    // Returns 1 on any failure and 0 on success, after printing the marker line.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "gl_renderer_selftest: SDL_InitSubSystem failed: %s\n", SDL_GetError());
        return 1;
    }
    // These attributes request a 3.3 core context to match the shaders' #version 330 core, and
    // must be set before the window and context are created.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* win = SDL_CreateWindow("Jade Kite GL Test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 360,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!win) {
        fprintf(stderr, "gl_renderer_selftest: SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 1;
    }
    if (!gl_renderer_init(win, 0)) {
        SDL_DestroyWindow(win);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 1;
    }

    // Static storage keeps these buffers off the stack. The two frames are single solid colours at
    // different sizes.
    static uint8_t small[320 * 200 * 4];
    static uint8_t wide[410 * 192 * 4];
    static uint32_t osd[640 * 360];
    for (int i = 0; i < 320 * 200; i++) {
        small[4 * i + 0] = 0xCC;
        small[4 * i + 1] = 0x22;
        small[4 * i + 2] = 0x33;
        small[4 * i + 3] = 0xFF;
    }
    for (int i = 0; i < 410 * 192; i++) {
        wide[4 * i + 0] = 0xEE;
        wide[4 * i + 1] = 0x99;
        wide[4 * i + 2] = 0x44;
        wide[4 * i + 3] = 0xFF;
    }
    memset(osd, 0, sizeof osd);
    osd[0] = 0x80FFFFFFu;  // white, alpha 0x80

    int failed = 0;
    for (int filter = 0; filter < GL_RENDERER_FILTER_COUNT && !failed; filter++) {
        // The first frame is a 288x192 crop at x 16 of a 320x200 texture, drawn into a 560x360
        // viewport at x 40. The second is a full 410x192 texture over the whole drawable.
        // Alternating sizes makes every present redefine the frame texture under each filter. The
        // OSD is defined on the first present and updated as dirty afterwards.
        gl_renderer_present(small, 320, 200, 16, 0, 288, 192, 640, 360, 40, 0, 560, 360, filter, osd, 640, 360, 1, 1);
        GLenum err = glGetError();
        if (err != GL_NO_ERROR) {
            fprintf(stderr, "gl_renderer_selftest: GL error 0x%X on filter %d\n", (unsigned)err, filter);
            failed = 1;
            break;
        }
        gl_renderer_present(wide, 410, 192, 0, 0, 410, 192, 640, 360, 0, 0, 640, 360, filter, osd, 640, 360, 1, 1);
        err = glGetError();
        if (err != GL_NO_ERROR) {
            fprintf(stderr, "gl_renderer_selftest: GL error 0x%X on wide filter %d\n", (unsigned)err, filter);
            failed = 1;
        }
    }
    // Teardown runs in reverse order of setup: renderer, window, then the video subsystem.
    if (failed) {
        gl_renderer_shutdown();
        SDL_DestroyWindow(win);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 1;
    }
    // One swap makes the drawn frames reach presentation before teardown.
    SDL_GL_SwapWindow(win);
    gl_renderer_shutdown();
    SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    printf("GL_SHADER_SELFTEST_OK\n");
    return 0;
}
