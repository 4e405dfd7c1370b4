/* A menu and a little script machine: menu entries carry their actions,
 * event handlers are registered at run time into a table, a byte-code
 * interpreter dispatches through a dense switch, and 16.16 fixed-point
 * motion uses long multiplication and division. */
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

typedef void (*action_fn)(int);

/* Each entry binds a key character to an action; main scans the whole table for every key it
   reads, so an entry runs whenever its key matches, and its action leaves its text in log_line. */
struct menu_entry {
    char *label;
    char key;
    action_fn action;
};

static int volume = 5, difficulty = 1, level = 1;
static char log_line[64];

/* The remainder keeps the sign of the sum: from the start value 5, an argument of -1 gives 4 and
   then 2 gives 6, but a volume of 0 stepped by -1 would become -1. */
static void act_volume(int arg) { volume = (volume + arg) % 10; sprintf(log_line, "volume %d", volume); }
/* Only the sign of arg counts, so difficulty always moves by exactly one. */
static void act_difficulty(int arg) { difficulty = arg > 0 ? difficulty + 1 : difficulty - 1; sprintf(log_line, "difficulty %d", difficulty); }
static void act_level(int arg) { level += arg; sprintf(log_line, "level %d", level); }
static void act_nothing(int arg) { sprintf(log_line, "nothing (%d)", arg); }

static struct menu_entry menu[] = {
    {"Volume", 'v', act_volume},
    {"Difficulty", 'd', act_difficulty},
    {"Level", 'l', act_level},
    {"Back", 'b', act_nothing},
};

/* Handlers registered while the program runs. */
#define EVENTS 4
/* Row e holds the handlers of event e in the order they were subscribed, and handler_count[e]
   tells how many of its three slots are filled. */
static action_fn handlers[EVENTS][3];
static int handler_count[EVENTS];

static void on_any(int e) { printf("  event %d seen\n", e); }
static void on_hit(int e) { printf("  hit! (%d)\n", e * 10); }
static void on_pickup(int e) { level += e; printf("  pickup, level %d\n", level); }

static void subscribe(int event, action_fn fn)
{
    handlers[event][handler_count[event]++] = fn;
}

static void raise_event(int event)
{
    int i;
    /* Handlers run in subscription order and each receives the event number, so event 1 prints
       "event 1 seen" and then "hit! (10)". */
    for (i = 0; i < handler_count[event]; i++) handlers[event][i](event);
}

/* Byte-code: op, then operand bytes where the op needs them. */
static int stack[16];
/* sp is the next free slot, so the top is stack[sp - 1]; sp starts at zero and run_script never
   resets it. */
static int sp;

/* Runs n bytes of code, keeps a separate accumulator alongside the stack, and returns it at op 15
   or at the end of the code, or -1 on an unknown op. */
static long run_script(const unsigned char *code, int n)
{
    int pc = 0, a, b;
    long acc = 0;
    while (pc < n) {
        switch (code[pc++]) {
        case 0: stack[sp++] = code[pc++]; break;
        case 1: a = stack[--sp]; b = stack[--sp]; stack[sp++] = a + b; break;
        /* Ops 2 and 4 work on the value below the top by the top: pushing 100 and then 3 and
           running op 4 leaves 33, and a zero divisor leaves 0. */
        case 2: a = stack[--sp]; b = stack[--sp]; stack[sp++] = b - a; break;
        case 3: a = stack[--sp]; b = stack[--sp]; stack[sp++] = a * b; break;
        case 4: a = stack[--sp]; b = stack[--sp]; stack[sp++] = a ? b / a : 0; break;
        case 5: stack[sp] = stack[sp - 1]; sp++; break;
        case 6: sp--; break;
        case 7: a = stack[--sp]; acc += a; break;
        case 8: acc = acc * 3L; break;
        /* The operand is an absolute offset, and the counter stays on the stack; together with op
           10 this makes a counted loop. */
        case 9: a = code[pc++]; if (stack[sp - 1] != 0) pc = a; break;
        case 10: stack[sp - 1]--; break;
        case 11: raise_event(code[pc++]); break;
        case 12: a = stack[--sp]; printf("  out %d\n", a); break;
        case 13: acc = -acc; break;
        case 14: acc = acc << 4; break;
        case 15: return acc;
        default: printf("  bad op\n"); return -1L;
        }
    }
    return acc;
}

/* Trace: 42 is printed; the loop at offset 8 adds 4, 3, 2 and 1 to acc and raises event 1 four
   times, so acc is 10; then ×3 gives 30, +33 gives 63, events 2 and 0 are raised, and the shift by
   4 returns 1008. */
static unsigned char script[] = {
    0, 6, 0, 7, 3, 12,          /* out 6*7 */
    0, 4,                       /* counter 4 */
    5, 7, 11, 1, 10, 9, 8,      /* loop: acc += counter; event 1; counter--; while counter */
    6, 8, 0, 100, 0, 3, 4, 7,   /* acc *= 3; acc += 100 / 3 */
    11, 2, 11, 0, 14, 15,
};

/* The fields are 16.16 fixed point: the high part is whole pixels and the low 16 bits are the
   fraction. */
struct body {
    long x, y, vx, vy;
};

static void step(struct body *b, long gravity)
{
    /* Gravity changes the velocity before the velocity moves the body, so the fall already starts
       on the first step. */
    b->vy += gravity;
    b->x += b->vx;
    b->y += b->vy;
    if (b->y > (150L << 16)) {
        b->y = 150L << 16;
        /* The bounce clamps y to the floor, reverses vy and keeps three quarters of it: 0x40000
           (4.0) becomes -0x30000 (-3.0). */
        b->vy = -(b->vy * 3L) / 4L;
    }
}

static void the_end(void) { printf("end of menu\n"); }

int main(void)
{
    int i, t;
    struct body ball;
    static char keys[] = "vvdlxbvlld";
    atexit(the_end);
    for (i = 0; keys[i]; i++) {
        int j, hit = 0;
        for (j = 0; j < (int)(sizeof menu / sizeof menu[0]); j++)
            if (menu[j].key == keys[i]) {
                /* Every third key, at i = 0, 3, 6 and 9, gets -1; all other keys get 2. */
                menu[j].action(i % 3 == 0 ? -1 : 2);
                printf("%c: %s -> %s\n", keys[i], menu[j].label, log_line);
                hit = 1;
            }
        if (!hit) printf("%c: no such entry\n", keys[i]);
    }
    subscribe(0, on_any);
    subscribe(1, on_any);
    subscribe(1, on_hit);
    subscribe(2, on_pickup);
    subscribe(2, on_any);
    printf("script: %ld\n", run_script(script, (int)sizeof script));
    ball.x = 10L << 16;
    ball.y = 20L << 16;
    /* 0x18000 is 1.5 pixels per step, and the gravity 0x4000 passed to step is 0.25. */
    ball.vx = 0x18000L;
    ball.vy = 0;
    for (t = 0; t < 60; t++) {
        step(&ball, 0x4000L);
        /* The fraction is shown in ten-thousandths, so a low half of 0x8000 prints as 5000. */
        if (t % 10 == 9) printf("t=%d x=%ld.%04ld y=%ld vy=%ld\n", t, ball.x >> 16, ((ball.x & 0xFFFFL) * 10000L) >> 16, ball.y >> 16, ball.vy);
    }
    /* "Volume" sorts after "Difficulty", so the comparison prints 0. */
    printf("strlen %d, cmp %d\n", (int)strlen(log_line), strcmp(menu[0].label, menu[1].label) < 0);
    return 0;
}
