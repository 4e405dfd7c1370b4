// The demo started in a window from a folder that takes no files: the toast says where settings, saves and screenshots go, and they go there.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/demo/demo_play.h"

namespace {

using namespace demo_play;
namespace fs = std::filesystem;

// demo_play::run, from a start folder that is there already.
int run_from(const std::string& start, std::vector<std::string> args)
{
    if (chdir(start.c_str()) != 0) return -1;
    return run_here(std::move(args), false);
}

size_t count_files(const fs::path& dir)
{
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) n++;
    return n;
}

TEST(DemoReadOnlyStart, ToastNamesTheUsersFolderAndFilesGoThere)
{
    g = player{};
    // /proc takes no files, whoever asks.
    const fs::path work = fs::absolute(JK_WORK_DIR);
    fs::remove_all(work);
    fs::create_directories(work);
    const char* old_home = getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    setenv("HOME", work.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    const fs::path user = work / ".local" / "share" / "jadekite";
    wait_for("the toast naming the user's folder", [] { return toast_is("Saves go to ~/.local/share/jadekite"); });
    shot("readonly_toast");  // written into the working folder: the user's
    act("F12", [] {
        push_key(SDL_SCANCODE_F12, SDLK_F12, true);
        push_key(SDL_SCANCODE_F12, SDLK_F12, false);
    });
    static fs::path shots;
    shots = user / "screenshots";
    wait_for("the screenshot in the user's folder",
             [] { return toast_is("Screenshot saved") && count_files(shots) == 1; });
    const int status = run_from("/proc", {"--data", JK_DEMO_DIR, "--skip-intro"});
    if (old_home) setenv("HOME", saved_home.c_str(), 1);
    else unsetenv("HOME");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.failure, "");
    EXPECT_EQ(g.next, g.steps.size()) << "the whole script ran";
    // The settings a first run leaves behind, and the picture of the toast.
    EXPECT_TRUE(fs::is_regular_file(user / "jadekite.ini"));
    EXPECT_TRUE(fs::is_regular_file(user / "readonly_toast.png"));
}

}  // namespace
