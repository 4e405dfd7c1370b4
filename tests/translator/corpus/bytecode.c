/* A bytecode interpreter whose handlers return the next handler: each
 * handler reads its operands, does its work and returns a pointer to the
 * handler of the next opcode, found in a table among data. */
#include <stdio.h>
#include <stdlib.h>

/* Runs byte programs on a small stack machine driven by a trampoline: dispatch reads the next
   opcode and hands back its handler, each handler does its work, consumes its operand bytes and
   calls dispatch for the one after, and run keeps calling whatever handler it gets until halt
   returns none. Handlers never call one another, so the C stack does not grow with the length of a
   program. All state sits in one struct vm: the program counter, a 32-entry operand stack whose sp
   names the next free slot, four registers and a count of dispatched opcodes. */
struct vm;
typedef struct step (*handler)(struct vm *);
/* A C function type cannot name itself as its own return type, so the next handler is wrapped in
   this struct. */
struct step {
    handler next;
};

struct vm {
    const unsigned char *pc;
    int stack[32];
    int sp;
    int regs[4];
    long cycles;
};

static struct step op_halt(struct vm *m);
static struct step op_push(struct vm *m);
static struct step op_add(struct vm *m);
static struct step op_mul(struct vm *m);
static struct step op_dup(struct vm *m);
static struct step op_store(struct vm *m);
static struct step op_load(struct vm *m);
static struct step op_jnz(struct vm *m);
static struct step op_dec(struct vm *m);
static struct step op_print(struct vm *m);
static struct step op_swap(struct vm *m);
static struct step op_sub(struct vm *m);

static const struct {
    const char *name;
    handler run;
    int operands;
} ops[] = {
    {"halt", op_halt, 0}, {"push", op_push, 1}, {"add", op_add, 0},     {"mul", op_mul, 0},
    {"dup", op_dup, 0},   {"store", op_store, 1}, {"load", op_load, 1}, {"jnz", op_jnz, 1},
    {"dec", op_dec, 0},   {"print", op_print, 0}, {"swap", op_swap, 0}, {"sub", op_sub, 0},
};

/* Counts every fetched opcode as one cycle, halt included. */
static struct step dispatch(struct vm *m)
{
    struct step s;
    m->cycles++;
    /* Any byte selects a handler, and the 12 must equal the number of entries in ops; byte 13, for
       example, gives 13 % 12 = 1, which is push. */
    s.next = ops[*m->pc++ % 12].run;
    return s;
}

static struct step op_halt(struct vm *m) { struct step s; (void)m; s.next = 0; return s; }
/* The operand byte is sign-extended, so 0xFF pushes -1. */
static struct step op_push(struct vm *m) { m->stack[m->sp++] = (signed char)*m->pc++; return dispatch(m); }
static struct step op_add(struct vm *m) { m->sp--; m->stack[m->sp - 1] += m->stack[m->sp]; return dispatch(m); }
static struct step op_sub(struct vm *m) { m->sp--; m->stack[m->sp - 1] -= m->stack[m->sp]; return dispatch(m); }
static struct step op_mul(struct vm *m) { m->sp--; m->stack[m->sp - 1] *= m->stack[m->sp]; return dispatch(m); }
static struct step op_dup(struct vm *m) { m->stack[m->sp] = m->stack[m->sp - 1]; m->sp++; return dispatch(m); }
/* The register operand is masked to 0..3, so byte 6 names r2. */
static struct step op_store(struct vm *m) { m->regs[*m->pc++ & 3] = m->stack[--m->sp]; return dispatch(m); }
static struct step op_load(struct vm *m) { m->stack[m->sp++] = m->regs[*m->pc++ & 3]; return dispatch(m); }
static struct step op_dec(struct vm *m) { m->stack[m->sp - 1]--; return dispatch(m); }
static struct step op_print(struct vm *m) { printf("%d ", m->stack[--m->sp]); return dispatch(m); }
static struct step op_swap(struct vm *m)
{
    int t = m->stack[m->sp - 1];
    m->stack[m->sp - 1] = m->stack[m->sp - 2];
    m->stack[m->sp - 2] = t;
    return dispatch(m);
}
static struct step op_jnz(struct vm *m)
{
    signed char rel = (signed char)*m->pc++;
    /* Pops the condition, and the offset counts from the byte after the operand. */
    if (m->stack[--m->sp]) m->pc += rel;
    return dispatch(m);
}

static long run(const unsigned char *code)
{
    struct vm m;
    struct step s;
    m.pc = code;
    m.sp = 0;
    m.cycles = 0;
    m.regs[0] = m.regs[1] = m.regs[2] = m.regs[3] = 0;
    /* This first dispatch fetches the opening opcode before the loop starts. */
    s = dispatch(&m);
    while (s.next) s = s.next(&m);
    printf("| %ld cycles\n", m.cycles);
    return m.cycles;
}

/* Factorials 1..7, then a countdown with squares. */
static const unsigned char prog_fact[] = {
    1, 1, 5, 0,          /* r0 = 1 (product) */
    1, 1, 5, 1,          /* r1 = 1 (counter) */
    6, 0, 6, 1, 3, 4, 9, 5, 0, /* r0 *= r1; print r0 */
    6, 1, 1, 1, 2, 4, 5, 1, /* r1++ */
    1, 8, 10, 11, 7, (unsigned char)-24, /* loop while r1 != 8 */
    0};
static const unsigned char prog_squares[] = {
    1, 9, 5, 2,
    6, 2, 4, 3, 9, 6, 2, 8, 4, 5, 2, 7, (unsigned char)-14,
    0};

static void done(void) { printf("end of bytecode\n"); }

int main(void)
{
    long total;
    /* done prints only after main returns, after the output of both runs. */
    atexit(done);
    total = run(prog_fact);
    total += run(prog_squares);
    printf("total %ld, %d opcodes\n", total, (int)(sizeof ops / sizeof ops[0]));
    return 0;
}
