/* Sorting and 32-bit arithmetic: the library's qsort and bsearch call back
 * into comparison functions, exit handlers run in reverse order, scores are
 * long values worked out through the compiler's helper routines, and a
 * recursive sort of our own checks the library's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct entry {
    char name[8];
    int level;
    long score;
};

static struct entry table[12];
static int values[40];
static int copy[40];
static unsigned long seed = 12345UL;

static unsigned int next_random(void)
{
    /* The seed advances by multiply-add with unsigned wraparound, and bits 16..30 are returned,
       giving 0..32767. */
    seed = seed * 1103515245UL + 12345UL;
    return (unsigned int)(seed >> 16) & 0x7FFF;
}

static int by_value(const void *a, const void *b)
{
    /* Values lie within -500..499, so the difference cannot overflow. */
    return *(const int *)a - *(const int *)b;
}

static int by_value_desc(const void *a, const void *b)
{
    return *(const int *)b - *(const int *)a;
}

static int by_score(const void *a, const void *b)
{
    const struct entry *x = (const struct entry *)a;
    const struct entry *y = (const struct entry *)b;
    /* Sorts by score from high to low, with ties sorted by name in ascending order. */
    if (x->score != y->score) return x->score < y->score ? 1 : -1;
    return strcmp(x->name, y->name);
}

static int by_name(const void *a, const void *b)
{
    return strcmp(((const struct entry *)a)->name, ((const struct entry *)b)->name);
}

/* Sorts v[lo..hi] inclusive by partitioning around the middle value; when the loop ends, j < i,
   with v[lo..j] ≤ pivot and v[i..hi] ≥ pivot. */
static void own_sort(int *v, int lo, int hi)
{
    int i, j, pivot, t;
    if (lo >= hi) return;
    pivot = v[(lo + hi) / 2];
    i = lo;
    j = hi;
    while (i <= j) {
        while (v[i] < pivot) i++;
        while (v[j] > pivot) j--;
        if (i <= j) {
            t = v[i];
            v[i] = v[j];
            v[j] = t;
            i++;
            j--;
        }
    }
    own_sort(v, lo, j);
    own_sort(v, i, hi);
}

/* An odd e takes out one factor and an even e squares the base and halves e: 3^19 becomes 3 × 9 ×
   43046721 = 1162261467. */
static long power(long base, int e)
{
    if (e == 0) return 1L;
    if (e & 1) return base * power(base, e - 1);
    return power(base * base, e / 2);
}

static void first_handler(void) { printf("exit handler 1\n"); }
static void second_handler(void) { printf("exit handler 2\n"); }
static void the_end(void) { printf("end of sorting\n"); }

int main(void)
{
    int i, same;
    long total, big, q, r;
    unsigned long u;
    struct entry key;
    struct entry *found;
    /* Handlers run in the reverse order of registration: handler 2, then handler 1, and last
       the_end. */
    atexit(the_end);
    atexit(first_handler);
    atexit(second_handler);
    for (i = 0; i < 40; i++) values[i] = copy[i] = (int)(next_random() % 1000) - 500;
    qsort(values, 40, sizeof(int), by_value);
    own_sort(copy, 0, 39);
    /* Equal sorted int arrays are also equal byte for byte. */
    same = memcmp(values, copy, sizeof values) == 0;
    printf("sorted: %d %d %d ... %d, same as own sort: %d\n", values[0], values[1], values[2], values[39], same);
    qsort(values, 40, sizeof(int), by_value_desc);
    printf("descending: %d %d ... %d\n", values[0], values[1], values[39]);

    total = 0;
    for (i = 0; i < 12; i++) {
        /* The letter is (i*5)%12 places after 'a', so i = 1 gives "pf1"; a name is at most 5 bytes
           including the NUL. */
        sprintf(table[i].name, "p%c%d", 'a' + (i * 5) % 12, i);
        table[i].level = i % 4 + 1;
        table[i].score = (long)next_random() * 37L + (long)table[i].level * 100000L;
        total += table[i].score;
    }
    qsort(table, 12, sizeof table[0], by_score);
    for (i = 0; i < 12; i++) printf("%-6s L%d %8ld\n", table[i].name, table[i].level, table[i].score);
    printf("total %ld average %ld rest %ld\n", total, total / 12L, total % 12L);
    /* bsearch needs the table sorted by the same comparator it is given, hence the re-sort by
       name. */
    qsort(table, 12, sizeof table[0], by_name);
    strcpy(key.name, "pf1");
    found = (struct entry *)bsearch(&key, table, 12, sizeof table[0], by_name);
    printf("found %s: %ld\n", found ? found->name : "none", found ? found->score : -1L);
    strcpy(key.name, "zz");
    /* "zz" sorts after every name beginning with 'p', so bsearch returns NULL. */
    found = (struct entry *)bsearch(&key, table, 12, sizeof table[0], by_name);
    printf("zz %s\n", found ? "found" : "missing");

    big = power(3L, 19);
    q = big / 1000L;
    /* 1162261467 splits into 1162261 × 1000 + 467. */
    r = big % 1000L;
    printf("3^19 = %ld = %ld * 1000 + %ld\n", big, q, r);
    /* Division truncates toward zero, giving -3, -1 and -14285. */
    printf("-7 / 2 = %ld, -7 %% 2 = %ld, -100000 / 7 = %ld\n", -7L / 2L, -7L % 2L, -100000L / 7L);
    u = 0xDEADBEEFUL;
    printf("%lx >> 4 = %lx, << 8 = %lx, / 3 = %lu\n", u, u >> 4, u << 8, u / 3UL);
    printf("%ld %ld %d\n", big >> 3, -big >> 2, (int)(big > 1000000L) + (int)(-big < -1000000L));
    return 0;
}
