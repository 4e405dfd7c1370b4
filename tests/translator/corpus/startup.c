/* Start-up through tables: the compiler's own start-up code calls its
 * initialisers through a table of pointers in the data part of the image,
 * and so does this program for its subsystems, each of which registers a
 * shutdown step with atexit. */
#include <stdio.h>
#include <stdlib.h>

static int tiles[16];
static int sprites[8];
static long score_table[5];
static int steps_done;

static void tiles_init(void)
{
    int i;
    for (i = 0; i < 16; i++) tiles[i] = (i * 7 + 3) & 15;
    steps_done++;
}

static void sprites_init(void)
{
    int i;
    for (i = 0; i < 8; i++) sprites[i] = tiles[i * 2] * 10 + i;
    steps_done++;
}

static void scores_init(void)
{
    int i;
    score_table[0] = 100000L;
    for (i = 1; i < 5; i++) score_table[i] = score_table[i - 1] * 3L / 2L + (long)sprites[i];
    steps_done++;
}

static void tiles_done(void) { printf("tiles released\n"); }
static void sprites_done(void) { printf("sprites released (%d steps)\n", steps_done); }

typedef void (*init_fn)(void);

struct subsystem {
    char *name;
    init_fn init;
    init_fn done;
};

static struct subsystem subsystems[] = {
    {"tiles", tiles_init, tiles_done},
    {"sprites", sprites_init, sprites_done},
    {"scores", scores_init, 0},
};

static init_fn late_inits[] = {scores_init, sprites_init, 0};

static void the_end(void) { printf("end of startup\n"); }

int main(void)
{
    int i;
    long sum = 0;
    atexit(the_end);
    for (i = 0; i < (int)(sizeof subsystems / sizeof subsystems[0]); i++) {
        subsystems[i].init();
        if (subsystems[i].done) atexit(subsystems[i].done);
        printf("%s ready\n", subsystems[i].name);
    }
    for (i = 0; late_inits[i]; i++) late_inits[i]();
    for (i = 0; i < 16; i++) printf("%d%c", tiles[i], i == 15 ? '\n' : ' ');
    for (i = 0; i < 8; i++) printf("%d%c", sprites[i], i == 7 ? '\n' : ' ');
    for (i = 0; i < 5; i++) {
        printf("score %d: %ld\n", i, score_table[i]);
        sum += score_table[i];
    }
    printf("sum %ld, %d steps\n", sum, steps_done);
    return 0;
}
