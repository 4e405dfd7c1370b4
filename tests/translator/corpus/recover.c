/* Error recovery with setjmp and longjmp: a parser that unwinds from deep
 * recursion, callbacks that give up through a jump, and a qsort comparator
 * that abandons the sort when it meets a bad record.  The library's setjmp
 * and longjmp end in an indirect jump through a register. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each buffer is armed by setjmp in evaluate, sort_records or walk before the code that may jump
   to it. */
static jmp_buf parse_fail;
static jmp_buf sort_fail;
static jmp_buf visit_fail;
/* The position is shared by atom, term and expr; after a failure its distance from the start of
   the text is the reported offset. */
static const char *cursor;
static int depth_max;
static int compares;

/* The codes are: 1 for no number, '(' or '-' where an atom was expected, 2 for a missing ')', 3
   for division by zero, and 4 for text left over. */
static void fail(int code) { longjmp(parse_fail, code); }

static int expr(int depth);

/* depth grows only through parentheses and unary minus, and depth_max records the deepest level
   reached. */
static int atom(int depth)
{
    int v = 0;
    if (depth > depth_max) depth_max = depth;
    if (*cursor == '(') {
        cursor++;
        v = expr(depth + 1);
        if (*cursor != ')') fail(2);
        cursor++;
        return v;
    }
    if (*cursor == '-') {
        cursor++;
        return -atom(depth + 1);
    }
    /* The end of the text also fails here, as in "2*(3+". */
    if (*cursor < '0' || *cursor > '9') fail(1);
    while (*cursor >= '0' && *cursor <= '9') v = v * 10 + (*cursor++ - '0');
    return v;
}

static int term(int depth)
{
    int v = atom(depth);
    while (*cursor == '*' || *cursor == '/') {
        char op = *cursor++;
        int r = atom(depth);
        if (op == '/' && r == 0) fail(3);
        v = op == '*' ? v * r : v / r;
    }
    return v;
}

static int expr(int depth)
{
    int v = term(depth);
    while (*cursor == '+' || *cursor == '-') {
        char op = *cursor++;
        int r = term(depth);
        v = op == '+' ? v + r : v - r;
    }
    return v;
}

static void evaluate(const char *text)
{
    int code;
    cursor = text;
    depth_max = 0;
    /* setjmp returns 0 when it is first called and returns fail's code after a jump; cursor is
       static, so it still shows where parsing stopped. */
    code = setjmp(parse_fail);
    if (code == 0) {
        int v = expr(0);
        /* "9 9" stops at the space, giving error 4 at offset 1. */
        if (*cursor) fail(4);
        printf("%s = %d (depth %d)\n", text, v, depth_max);
    } else {
        /* "8/(3-3)" reports error 3 at offset 7, after the closing parenthesis, and "12+x" reports
           error 1 at offset 3. */
        printf("%s: error %d at offset %d\n", text, code, (int)(cursor - text));
    }
}

struct record {
    int key;
    int valid;
};

static int by_key(const void *a, const void *b)
{
    const struct record *x = (const struct record *)a, *y = (const struct record *)b;
    compares++;
    /* The jump carries the key of the invalid record; a key of 0 would reach setjmp as 1, because
       longjmp never makes setjmp return 0. */
    if (!x->valid || !y->valid) longjmp(sort_fail, x->valid ? y->key : x->key);
    /* Keys stay in 0..22, so the subtraction cannot overflow. */
    return x->key - y->key;
}

static void sort_records(struct record *r, int n)
{
    int bad, i;
    compares = 0;
    bad = setjmp(sort_fail);
    if (bad == 0) {
        qsort(r, n, sizeof *r, by_key);
        printf("sorted:");
        for (i = 0; i < n; i++) printf(" %d", r[i].key);
        printf(" (%d compares)\n", compares);
    } else {
        printf("sort abandoned at bad key %d after %d compares\n", bad, compares > 0);
    }
}

typedef int (*visitor)(int value, int index);

static int visit_sum;
static int sum_until_negative(int value, int index)
{
    if (value < 0) longjmp(visit_fail, index + 1);
    visit_sum += value;
    return 0;
}
static int stop_at_big(int value, int index)
{
    if (value > 50) longjmp(visit_fail, 100 + index);
    visit_sum += value * 2;
    return 0;
}

static int walk(const int *v, int n, visitor f)
{
    int i, r;
    visit_sum = 0;
    r = setjmp(visit_fail);
    /* A visitor gives up by jumping with a positive code, and walk returns its negation. */
    if (r) return -r;
    for (i = 0; i < n; i++) f(v[i], i);
    return visit_sum;
}

static void done(void) { printf("end of recover\n"); }

int main(void)
{
    static const int a[] = {5, 9, 12, 3, 60, -1, 7};
    struct record good[6], bad[6];
    int i;
    atexit(done);
    evaluate("1+2*3");
    evaluate("(4+5)*(2-(3-1))");
    evaluate("((((7))))*-2");
    evaluate("8/(3-3)");
    evaluate("2*(3+");
    evaluate("12+x");
    evaluate("9 9");
    for (i = 0; i < 6; i++) {
        /* The keys are 11, 2, 16, 7, 21 and 12, so the invalid record bad[3] has key 7. */
        good[i].key = (i * 37 + 11) % 23;
        good[i].valid = 1;
        bad[i] = good[i];
    }
    bad[3].valid = 0;
    sort_records(good, 6);
    sort_records(bad, 6);
    /* Each walk clears visit_sum, so the results are 29, -6 (the negative at index 5) and -104
       (the 60 at index 4). */
    printf("walk: %d %d %d\n", walk(a, 4, sum_until_negative), walk(a, 7, sum_until_negative), walk(a, 7, stop_at_big));
    return 0;
}
