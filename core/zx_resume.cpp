// What a loaded state may resume at, and whether this run may learn into the build's hints file.
//
// Kept apart from the execution loop: the save states ask here, and the
// loop calls the scheduler, which drives the save states.
#include "core/zx_dispatch.h"

static struct {
    int learning = 1;               // learned offsets go into the hints file
    int anywhere = 0;               // the whole game runs interpreted
    uint64_t resumable[1024] = {};  // untranslated offsets interpreted code stopped at
} g_resume;

void zx_set_learning(int enabled) { g_resume.learning = enabled != 0; }
int zx_learning_enabled(void) { return g_resume.learning; }
void zx_set_resume_anywhere(int on) { g_resume.anywhere = on != 0; }

int zx_resume_point_known(uint16_t offset)
{
    // The interpreter running the whole game resumes anywhere.
    if (g_resume.anywhere) return 1;
    const zx_translation* t = zx_program_translation;
    if (!t || !t->entry_bits) return 1;
    if ((t->entry_bits[offset >> 6] >> (offset & 63)) & 1u) return 1;
    // Untranslated code this run has interpreted and left at that offset
    // (a loop head where a save waited) is a place it resumes at too.
    return (int)((g_resume.resumable[offset >> 6] >> (offset & 63)) & 1u);
}

void zx_note_interpreted_exit(uint16_t offset) { g_resume.resumable[offset >> 6] |= 1ull << (offset & 63); }
