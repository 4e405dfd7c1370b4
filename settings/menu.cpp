#include "settings/menu.h"

#include <cstdio>

int menu_init(app_config* cfg, const char* config_path)
{
    (void)cfg;
    (void)config_path;
    return 1;
}

int menu_selftest(void)
{
    fprintf(stderr, "menu is not built\n");
    return 1;
}

// Open and closed are real; the menu itself draws nothing and ignores events.
static struct {
    int open;
    int dirty;
} g_menu_stub = {0, 0};

void menu_open(void)
{
    if (!g_menu_stub.open) g_menu_stub.dirty = 1;
    g_menu_stub.open = 1;
}
void menu_close(void)
{
    if (g_menu_stub.open) g_menu_stub.dirty = 1;
    g_menu_stub.open = 0;
}
void menu_toggle(void)
{
    if (g_menu_stub.open) {
        menu_close();
    } else {
        menu_open();
    }
}
int menu_is_open(void) { return g_menu_stub.open; }
int menu_is_capturing(void) { return 0; }
void menu_handle_event(guest_cpu* cpu, const SDL_Event* event)
{
    (void)cpu;
    (void)event;
}
void menu_poll_gamepad(guest_cpu* cpu) { (void)cpu; }
int menu_consume_dirty(void)
{
    const int d = g_menu_stub.dirty;
    g_menu_stub.dirty = 0;
    return d;
}
void menu_render(void) {}
