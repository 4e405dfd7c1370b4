// Headless stand-in until the scheduler and display land: counts pumps as
// frames and ends a smoke run after its frame count.
#include "video/video.h"

#include "video/osd.h"

static struct {
    app_config* cfg;
    int smoke_frames;
    uint64_t frames;
} g_video = {nullptr, 0, 0};

int video_init(app_config* cfg, int smoke_frames, const char* dump_prefix)
{
    (void)dump_prefix;
    g_video.cfg = cfg;
    g_video.smoke_frames = smoke_frames;
    g_video.frames = 0;
    return 1;
}

void video_shutdown(void) {}

void step_frame(guest_cpu* cpu, int at_retrace)
{
    (void)at_retrace;
    g_video.frames++;
    if (g_video.smoke_frames > 0 && g_video.frames >= (uint64_t)g_video.smoke_frames) cpu->running = 0;
}

void video_pump(guest_cpu* cpu) { step_frame(cpu, 0); }
uint64_t video_get_frame_count(void) { return g_video.frames; }
void video_rebase_clocks(void) {}
int video_should_skip_intro(void) { return g_video.cfg ? g_video.cfg->skip_intro : 0; }

// On-screen display stand-ins until the layer lands: toasts go nowhere.
void osd_notify(const char* format, ...) { (void)format; }
void osd_mark_dirty(void) {}

// Stand-ins until the scheduler lands.
void video_on_logic_tick(int ticks_ago) { (void)ticks_ago; }
void video_on_logic_wait_exit(int allow_interp) { (void)allow_interp; }
