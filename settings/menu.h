// Settings menu.
#pragma once

#include "settings/config.h"

int menu_init(app_config* cfg, const char* config_path);
int menu_selftest(void);
