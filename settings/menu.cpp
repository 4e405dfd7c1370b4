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
