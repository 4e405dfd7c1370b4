/* Game objects: a kind table with handlers in structs, a state machine
 * driven through an array of state functions, a dense switch over commands,
 * and a recursive flood fill over a small map. */
#include <stdio.h>
#include <stdlib.h>

struct obj;

/* An obj's kind field indexes this table, so every obj of one kind shares its speed and its update
   and hit handlers. */
struct kind {
    char *name;
    int speed;
    void (*update)(struct obj *);
    int (*hit)(struct obj *, int);
};

struct obj {
    int kind;
    int x, y, dx;
    int state;
    int hp;
    long ticks;
};

static void walker_update(struct obj *o);
static void flyer_update(struct obj *o);
static void bullet_update(struct obj *o);
static int soft_hit(struct obj *o, int damage);
static int hard_hit(struct obj *o, int damage);

static struct kind kinds[] = {
    {"walker", 1, walker_update, soft_hit},
    {"flyer", 2, flyer_update, soft_hit},
    {"bullet", 4, bullet_update, hard_hit},
};

static void walker_update(struct obj *o)
{
    /* The direction reverses only after the move, so x can lie outside 0..300 for one tick. */
    o->x += o->dx * kinds[o->kind].speed;
    if (o->x < 0 || o->x > 300) o->dx = -o->dx;
}

static void flyer_update(struct obj *o)
{
    o->x += o->dx * kinds[o->kind].speed;
    /* y cycles through 50..72 as ticks grows, with the phase set by ticks*7 mod 23. */
    o->y = 50 + (int)((o->ticks * 7L) % 23L);
}

static void bullet_update(struct obj *o)
{
    /* A bullet ignores its kind's speed; once x passes 320 its hp drops to 0, and main then skips
       it. */
    o->x += 4 * o->dx;
    if (o->x > 320) o->hp = 0;
}

static int soft_hit(struct obj *o, int damage)
{
    o->hp -= damage;
    return o->hp <= 0;
}

static int hard_hit(struct obj *o, int damage)
{
    /* Damage is halved and then increased by one, so a hit of 4 costs 3 and a hit of 0 still costs
       1. */
    o->hp -= damage / 2 + 1;
    return o->hp <= 0;
}

/* State machine: each state function returns the next state. */
static int st_idle(struct obj *o);
static int st_run(struct obj *o);
static int st_jump(struct obj *o);
static int st_fall(struct obj *o);
static int st_dead(struct obj *o);
typedef int (*state_fn)(struct obj *);
/* The order must match the state numbers: idle 0, run 1, jump 2, fall 3, dead 4. */
static state_fn states[] = {st_idle, st_run, st_jump, st_fall, st_dead};

static int st_idle(struct obj *o) { return o->ticks % 3 == 0 ? 1 : 0; }
static int st_run(struct obj *o) { o->x += 2; return o->x % 5 == 0 ? 2 : 1; }
static int st_jump(struct obj *o) { o->y -= 6; return o->y < 20 ? 3 : 2; }
/* A fall ends once y reaches 60, returning to idle while hp is positive and going to dead
   otherwise; dead always stays dead. */
static int st_fall(struct obj *o) { o->y += 4; return o->y >= 60 ? (o->hp > 0 ? 0 : 4) : 3; }
static int st_dead(struct obj *o) { (void)o; return 4; }

/* Each command either changes one field or reads one, and its result is added to main's total;
   main passes values up to 11, and 11 gives -1. */
static int command(struct obj *o, int c)
{
    switch (c) {
    case 0: return o->x;
    case 1: o->x++; return 1;
    case 2: o->x--; return 2;
    case 3: o->y++; return 3;
    case 4: o->y--; return 4;
    case 5: o->dx = -o->dx; return 5;
    case 6: o->hp += 10; return 6;
    case 7: o->hp -= 3; return 7;
    case 8: o->state = 0; return 8;
    case 9: return o->y * 2;
    case 10: return o->hp;
    default: return -1;
    }
}

static char map[8][12];

/* Every matching '.' is marked 'o' before the recursion, so no cell is counted twice; the function
   returns the number of cells it marked through four-way neighbours. */
static int fill(int r, int c)
{
    int n;
    if (r < 0 || r >= 8 || c < 0 || c >= 12 || map[r][c] != '.') return 0;
    map[r][c] = 'o';
    n = 1;
    n += fill(r + 1, c);
    n += fill(r - 1, c);
    n += fill(r, c + 1);
    n += fill(r, c - 1);
    return n;
}

static struct obj objs[6];

static void the_end(void) { printf("end of objects\n"); }

int main(void)
{
    int i, t, r, c;
    long total = 0;
    atexit(the_end);
    for (i = 0; i < 6; i++) {
        objs[i].kind = i % 3;
        objs[i].x = i * 40;
        objs[i].y = 60;
        objs[i].dx = (i & 1) ? -1 : 1;
        objs[i].hp = 5 + i;
    }
    for (t = 0; t < 40; t++) {
        for (i = 0; i < 6; i++) {
            struct obj *o = &objs[i];
            if (o->hp <= 0) continue;
            o->ticks++;
            kinds[o->kind].update(o);
            o->state = states[o->state](o);
            /* Object i can be hit only at ticks t = i, i+7, and so on, with damage t % 5. */
            if (t % 7 == i && kinds[o->kind].hit(o, t % 5)) printf("t%d: %s %d down\n", t, kinds[o->kind].name, i);
            total += command(o, (t + i) % 12);
        }
    }
    for (i = 0; i < 6; i++)
        printf("%s x=%d y=%d hp=%d state=%d ticks=%ld\n", kinds[objs[i].kind].name, objs[i].x, objs[i].y, objs[i].hp,
               objs[i].state, objs[i].ticks);
    printf("commands total %ld\n", total);
    for (r = 0; r < 8; r++)
        for (c = 0; c < 12; c++) map[r][c] = (r == 3 && c != 5) || (c == 8 && r > 4) ? '#' : '.';
    printf("filled %d\n", fill(0, 0));
    printf("filled %d\n", fill(7, 11));
    /* The rows hold no terminating NUL, so the precision caps each print at 12 characters. */
    for (r = 0; r < 8; r++) printf("%.12s\n", map[r]);
    return 0;
}
