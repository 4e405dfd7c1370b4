// Runs the mixer with a real (file-backed) SDL audio device while the main
// thread does everything the game and the menus do to audio: chip writes,
// speaker, effects, ticks, music requests with replacement files, volume and
// mode changes, save and load.  Built with -fsanitize=thread: any data race
// between the callback and the main thread is reported and fails the run.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "audio_test_util.h"

static int16_t tone(uint32_t i, int) { return (int16_t)((i * 37) % 20000 - 10000); }

// Settings changes as the menu makes them: whole aligned int32 stores.
static void set_field(int32_t* field, int32_t v) { __atomic_store_n(field, v, __ATOMIC_RELAXED); }

int main()
{
    test_enter_private_dir("tsan_wd");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "tsan_out.raw", 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1);
    test_mkdirs("data/remaster/music");
    test_mkdirs("data/remaster/sfx");
    test_write_file("data/remaster/music/track_10.wav", test_wav_s16(44100, 2, 30000, tone));
    test_write_file("data/remaster/music/track_03.wav", test_wav_s16(22050, 1, 3000, tone));
    test_write_file("data/remaster/sfx/zap.wav", test_wav_s16(22050, 1, 2000, tone));

    static app_config cfg;
    config_set_defaults(&cfg);
    if (!audio_init(&cfg, "data", 0) || !audio_has_device()) {
        printf("no audio device: skipped\n");
        audio_shutdown();
        return 77;
    }
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.ram = ram.data();
    // A VOC block at 2000:0000 and the status word at 0300:0000.
    ram[0x20000] = 1;
    ram[0x20001] = 0x10;
    ram[0x20002] = 0x27;
    ram[0x20004] = 0xA6;
    for (int i = 0; i < 10000; i++) ram[0x20006 + i] = (uint8_t)(128 + (i % 50));
    cpu.ebx = 5;
    cpu.es = 0x0300;
    audio_ctvoice_call(&cpu);

    std::vector<uint8_t> blob(AUDIO_STATE_SIZE);
    const Uint32 start = SDL_GetTicks();
    int iter = 0;
    while (SDL_GetTicks() - start < 1500) {
        iter++;
        audio_opl_out(0x388, (uint8_t)(0xA0 + iter % 9));
        audio_opl_out(0x389, (uint8_t)iter);
        audio_opl_out(0x388, (uint8_t)(0xB0 + iter % 9));
        audio_opl_out(0x389, (uint8_t)(0x31 ^ ((iter & 1) << 5)));
        audio_pit_out(0x43, 0xB6);
        audio_pit_out(0x42, (uint8_t)iter);
        audio_pit_out(0x42, 0x04);
        audio_speaker_out61((uint8_t)(iter & 3));
        if (iter % 5 == 0) {
            g_stub_xed_name = (iter % 10 == 0) ? "zap" : "";
            cpu.ebx = 6;
            cpu.es = 0x2000;
            cpu.edi = 0;
            audio_ctvoice_call(&cpu);
        }
        if (iter % 40 == 0) {
            cpu.ebx = 8;
            audio_ctvoice_call(&cpu);
        }
        cpu.ebx = 1;
        cpu.eax = iter % 60 == 1 ? 0x0A : iter % 60 == 30 ? 0x83 : 0x7F;
        if (cpu.eax != 0x7F) {
            audio_mus_int88_pre(&cpu);
            audio_mus_int88_post(&cpu);
        }
        ram[0x4758] = (iter & 8) ? 0xFF : 0;
        ram[0x12FB] = (iter % 60 > 45) ? 0 : 1;
        cpu.ebx = 3;
        audio_mus_int88_pre(&cpu);
        audio_mus_int88_post(&cpu);
        audio_tick_sync(&cpu);
        if (iter % 7 == 0) {
            set_field(&cfg.music_vol, iter % 100);
            audio_apply_config();
        }
        if (iter % 50 == 0) set_field(&cfg.opl_stereo, !cfg.opl_stereo);
        if (iter % 90 == 0) set_field(&cfg.remaster_audio, !cfg.remaster_audio);
        if (iter % 120 == 0) set_field(&cfg.mute, !cfg.mute);
        if (iter % 33 == 0) audio_save_state(blob.data());
        if (iter % 66 == 0) audio_load_state(&cpu, blob.data());
        if (iter % 45 == 0) audio_set_paused(iter % 90 == 0);
        SDL_Delay(1);
    }
    audio_set_paused(0);
    set_field(&cfg.mute, 0);
    SDL_Delay(50);
    audio_save_state(blob.data());
    uint32_t eg_counter;
    memcpy(&eg_counter, blob.data() + 1060, 4);
    audio_shutdown();
    SDL_Quit();
    remove("tsan_out.raw");
    printf("iterations=%d chip_clocks=%u\n", iter, eg_counter);
    if (eg_counter == 0) {
        printf("the callback never ran\n");
        return 1;
    }
    return 0;
}
