// Chunk routing for the translator: entries inside loops go in through the heads of the loops around them.
#include <algorithm>

#include "translator/emit_parts.h"

// ---- entries inside loops -------------------------------------------------------------------------
// The entry switch, and the jk_local switch that returns and computed jumps go
// through, could jump straight into the middle of a loop (the usual case: the
// return offset of a call made inside a loop is an entry).  A loop with two
// ways in is not a loop to the C++ compiler, which then neither hoists
// anything out of it nor keeps its values in registers.  Such an entry instead
// sets jk_pend and goes to the head of the outermost loop that holds it; each
// head first tests jk_pend and sends it on to the head of the next inner loop
// and finally to the entry.  Every loop keeps its head as its one way in.

static bool uses_local_dispatch(const insn& in)
{
    if (!in.decoded || !in.supported || in.no_return) return false;
    if (in.flow == FLOW_IJMP || in.flow == FLOW_ICALL) return true;
    return in.flow == FLOW_RET && in.zi.mnemonic != ZYDIS_MNEMONIC_IRET &&
           in.zi.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR;
}

// Strongly connected components of the subgraph on the nodes with in_set[v]
// (Tarjan's algorithm without recursion).
static std::vector<std::vector<int>> strong_components(const std::vector<int>& nodes, const std::vector<char>& in_set,
                                                       const std::vector<std::vector<int>>& succ)
{
    const size_t n = succ.size();
    std::vector<int> index(n, -1), low(n, 0);
    std::vector<char> on_stack(n, 0);
    std::vector<int> stack;
    std::vector<std::vector<int>> out;
    int counter = 0;
    for (int root : nodes) {
        if (index[root] >= 0) continue;
        std::vector<std::pair<int, size_t>> call{{root, 0}};
        index[root] = low[root] = counter++;
        stack.push_back(root);
        on_stack[root] = 1;
        while (!call.empty()) {
            auto& [v, next] = call.back();
            if (next < succ[v].size()) {
                const int w = succ[v][next++];
                if (!in_set[w]) continue;
                if (index[w] < 0) {
                    index[w] = low[w] = counter++;
                    stack.push_back(w);
                    on_stack[w] = 1;
                    call.push_back({w, 0});
                } else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            const int done = v;
            call.pop_back();
            if (!call.empty()) low[call.back().first] = std::min(low[call.back().first], low[done]);
            if (low[done] == index[done]) {
                std::vector<int> comp;
                int w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = 0;
                    comp.push_back(w);
                } while (w != done);
                out.push_back(comp);
            }
        }
    }
    return out;
}

entry_routes plan_entry_routes(const program* p, const std::vector<const insn*>& list,
                               const std::vector<uint16_t>& entries,
                               const std::map<uint16_t, std::vector<const insn*>>& inline_bodies)
{
    entry_routes r;
    const int n = (int)list.size(), local = n;  // node n stands for the jk_local switch
    std::map<uint16_t, int> node;
    for (int i = 0; i < n; i++) node[list[i]->off] = i;
    std::vector<std::vector<int>> succ(n + 1), pred(n + 1);
    auto edge = [&](int a, int b) {
        succ[a].push_back(b);
        pred[b].push_back(a);
    };
    bool any_local = false;
    for (int i = 0; i < n; i++) {
        const insn& in = *list[i];
        if (!in.decoded || !in.supported) continue;
        if (uses_local_dispatch(in)) {
            edge(i, local);
            any_local = true;
            continue;
        }
        if (in.flow == FLOW_CALL && !in.no_return && inline_bodies.count((uint16_t)in.target)) {
            // A copied routine goes on after the call (or leaves the chunk).
            const uint16_t next = (uint16_t)(in.off + in.len);
            if (in_chunk(p, in.chunk, next)) edge(i, node.at(next));
            continue;
        }
        const succ_list sl = successors(p, in);
        for (int j = 0; j < sl.n; j++) edge(i, node.at((uint16_t)sl.t[j]));
    }
    if (any_local)
        for (uint16_t en : entries) edge(local, node.at(en));
    std::vector<char> is_entry(n + 1, 0);
    for (uint16_t en : entries) is_entry[node.at(en)] = 1;

    // The loop nest: each strongly connected part with a cycle is a loop; its
    // head is the node entered from outside it (the lowest offset if several,
    // an entry if only the entry switch leads in); the loops inside are those
    // of the part without its head.
    struct loop_level {
        int head;
        bool holds_local;
    };
    std::vector<loop_level> levels;
    std::vector<std::vector<int>> node_levels(n + 1);  // outermost first
    std::vector<std::vector<int>> work{{}};
    for (int v = 0; v <= n; v++) work[0].push_back(v);
    std::vector<char> in_set(n + 1, 0), in_comp(n + 1, 0);
    while (!work.empty()) {
        const std::vector<int> set = std::move(work.back());
        work.pop_back();
        for (int v : set) in_set[v] = 1;
        const std::vector<std::vector<int>> comps = strong_components(set, in_set, succ);
        for (int v : set) in_set[v] = 0;
        for (std::vector<int> comp : comps) {
            bool cycle = comp.size() > 1;
            for (int w : succ[comp[0]]) cycle = cycle || w == comp[0];
            if (!cycle) continue;
            std::sort(comp.begin(), comp.end());  // by offset; the jk_local node last
            for (int v : comp) in_comp[v] = 1;
            int head = -1;
            for (int v : comp) {
                for (int u : pred[v])
                    if (!in_comp[u]) head = v;
                if (head >= 0) break;
            }
            for (size_t j = 0; head < 0 && j < comp.size(); j++)
                if (is_entry[comp[j]]) head = comp[j];
            if (head < 0) head = comp[0];
            for (int v : comp) in_comp[v] = 0;
            const int level = (int)levels.size();
            levels.push_back({head == local ? -1 : head, std::binary_search(comp.begin(), comp.end(), local)});
            std::vector<int> inner;
            for (int v : comp) {
                node_levels[v].push_back(level);
                if (v != head) inner.push_back(v);
            }
            work.push_back(inner);
        }
    }

    for (uint16_t en : entries) {
        const int e = node.at(en);
        for (int from_local = 0; from_local < 2; from_local++) {
            if (from_local && !any_local) continue;
            std::vector<int> chain;
            for (int level : node_levels[e]) {
                if (from_local && levels[level].holds_local) continue;  // jk_local is inside this loop
                const int head = levels[level].head;
                if (head == e || head < 0) break;
                chain.push_back(head);
            }
            if (chain.empty()) continue;
            (from_local ? r.from_local : r.from_entry)[en] = list[chain[0]]->off;
            for (size_t j = 0; j < chain.size(); j++)
                r.pads[list[chain[j]]->off][en] = j + 1 < chain.size() ? list[chain[j + 1]]->off : en;
        }
    }
    return r;
}
