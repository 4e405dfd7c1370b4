// Which runtime files depend on each other in a circle, read off the built libraries' symbols.
//
// A file depends on another when it uses a symbol the other defines (nm's
// undefined and defined symbols of each object in the runtime's static
// libraries).  Files that reach each other through such uses form a circle
// (a strongly connected component); the session's files must stay out of
// every circle: the scheduler drives the session, the session reaches the
// scheduler only through the record of host functions it is given.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct graph {
    std::vector<std::string> files;                 // "library:object"
    std::map<std::string, int> defined_by;          // symbol -> file
    std::vector<std::set<std::string>> undefined;   // per file
    std::vector<std::set<int>> edges;
    std::map<std::pair<int, int>, std::string> why;  // one symbol each edge stands for
};

int file_index(graph& g, std::map<std::string, int>& ids, const std::string& name)
{
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    const int id = (int)g.files.size();
    ids[name] = id;
    g.files.push_back(name);
    g.undefined.emplace_back();
    return id;
}

// Reads `nm -A` of one library: lines "lib.a:object.o: [value] type symbol".
void read_library(graph& g, std::map<std::string, int>& ids, const std::string& path)
{
    const std::string lib = path.substr(path.find_last_of('/') + 1);
    const std::string cmd = "nm -A '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr) << cmd;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        const size_t c1 = s.find(':');
        const size_t c2 = s.find(':', c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos) continue;
        const std::string object = s.substr(c1 + 1, c2 - c1 - 1);
        std::istringstream rest(s.substr(c2 + 1));
        std::vector<std::string> parts;
        for (std::string w; rest >> w;) parts.push_back(w);
        if (parts.size() < 2) continue;
        const std::string type = parts[parts.size() - 2];
        const std::string symbol = parts.back();
        const int f = file_index(g, ids, lib + ":" + object);
        if (type == "U") {
            g.undefined[f].insert(symbol);
        } else if (type == "T" || type == "D" || type == "B" || type == "R" || type == "W" || type == "V" ||
                   type == "u") {
            if (!g.defined_by.count(symbol)) g.defined_by[symbol] = f;
        }
    }
    pclose(p);
}

// Tarjan's strongly connected components.
struct tarjan {
    const graph* g;
    std::vector<int> index, low, stack;
    std::vector<char> on_stack;
    int next = 0;
    std::vector<std::vector<int>> components;

    void visit(int v)
    {
        index[v] = low[v] = next++;
        stack.push_back(v);
        on_stack[v] = 1;
        for (int w : g->edges[v]) {
            if (index[w] < 0) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (on_stack[w]) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] != index[v]) return;
        std::vector<int> comp;
        for (;;) {
            const int w = stack.back();
            stack.pop_back();
            on_stack[w] = 0;
            comp.push_back(w);
            if (w == v) break;
        }
        components.push_back(comp);
    }
};

std::vector<std::vector<int>> circles(const graph& g)
{
    tarjan t;
    t.g = &g;
    t.index.assign(g.files.size(), -1);
    t.low.assign(g.files.size(), 0);
    t.on_stack.assign(g.files.size(), 0);
    for (int v = 0; v < (int)g.files.size(); v++)
        if (t.index[v] < 0) t.visit(v);
    std::vector<std::vector<int>> out;
    for (auto& c : t.components)
        if (c.size() > 1) out.push_back(c);
    return out;
}

graph runtime_graph(void)
{
    graph g;
    std::map<std::string, int> ids;
    std::istringstream libs(JK_RUNTIME_LIBS);
    for (std::string lib; std::getline(libs, lib, ':');)
        if (!lib.empty()) read_library(g, ids, lib);
    g.edges.resize(g.files.size());
    for (size_t f = 0; f < g.files.size(); f++)
        for (const std::string& s : g.undefined[f]) {
            auto it = g.defined_by.find(s);
            if (it == g.defined_by.end() || it->second == (int)f) continue;
            g.edges[f].insert(it->second);
            g.why[{(int)f, it->second}] = s;
        }
    return g;
}

}  // namespace

TEST(RuntimeLayout, TheSessionIsInNoCircleOfFiles)
{
    const graph g = runtime_graph();
    ASSERT_GT(g.files.size(), 20u) << "the runtime libraries were not read";
    int session_files = 0;
    for (const std::string& f : g.files) session_files += f.rfind("libjk_session.a:", 0) == 0;
    ASSERT_GE(session_files, 6) << "the session's library holds its files";
    for (const auto& c : circles(g)) {
        std::string names;
        for (int v : c) names += " " + g.files[v];
        printf("circle of %zu files:%s\n", c.size(), names.c_str());
        const std::set<int> members(c.begin(), c.end());
        for (int v : c) {
            if (g.files[v].rfind("libjk_session.a:", 0) != 0) continue;
            std::string uses;
            for (int w : g.edges[v])
                if (members.count(w)) uses += "\n  uses " + g.files[w] + " (" + g.why.at({v, w}) + ")";
            ADD_FAILURE() << g.files[v] << " is in a circle:" << uses;
        }
    }
}

// The check itself: a made-up circle through two files is found, a chain is not.
TEST(RuntimeLayout, CirclesAreFoundAndChainsAreNot)
{
    graph g;
    g.files = {"a", "b", "c", "d"};
    g.edges = {{1}, {0, 2}, {3}, {}};
    const auto found = circles(g);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::set<int>(found[0].begin(), found[0].end()), (std::set<int>{0, 1}));
    g.edges = {{1}, {2}, {3}, {}};
    EXPECT_TRUE(circles(g).empty());
}
