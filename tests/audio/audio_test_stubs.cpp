// Stand-ins for the calls the audio module makes into other modules, so
// the tests control the effect name and see every rumble request.
#include <string>
#include <vector>

#include "audio_test_util.h"

std::string g_stub_xed_name;
std::vector<std::string> g_stub_rumbles;

const char* dos_get_current_ems_xed_name(void) { return g_stub_xed_name.c_str(); }
void input_rumble_sfx(const char* name) { g_stub_rumbles.push_back(name ? name : ""); }
// No recording or playback runs in these tests.

