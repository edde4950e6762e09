// List-heavy AutoLISP at 10k, 100k and 1M items: building a list with cons, walking it,
// reversing it, collecting every entity of a drawing into a list, and assoc on entget lists.
// Each reports its time per item, which stays flat as the list grows when cons, car and cdr
// take constant time.
#include <khost/autolisp.h>
#include <khost/host.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

using khost::lisp::Interp;
using khost::lisp::Value;

// Evaluates text; a LISP error ends the benchmark, as it means the text is wrong.
Value eval(Interp& in, const std::string& text) {
    Value last;
    try {
        in.evalText(text, [&last](const Value& v) { last = v; });
    } catch (const khost::lisp::LispError& e) {
        std::fprintf(stderr, "%s: %s\n", text.c_str(), e.what());
        std::abort();
    }
    return last;
}

std::string n(const benchmark::State& state) { return std::to_string(state.range(0)); }

void report(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// A drawing of count lines on layer WALLS, each with a handle, made once per size.
void drawingOf(int64_t count) {
    static int64_t made = -1;
    if (made == count) return;
    khost::host().reset();
    khost::Drawing& d = khost::host().newDrawing();
    d.addLayer("WALLS");
    for (int64_t i = 0; i < count; ++i) {
        const double x = double(i);
        d.addEntity("LINE", {khost::Group{8, std::string("WALLS")}, khost::Group{10, khost::Point3{x, 0, 0}},
                             khost::Group{11, khost::Point3{x, 1, 0}}});
    }
    made = count;
}

// (cons 1 l), N times.
void BM_BuildWithCons(benchmark::State& state) {
    Interp in;
    const std::string text = "(setq l nil) (repeat " + n(state) + " (setq l (cons 1 l)))";
    for (auto _ : state) eval(in, text);
    report(state);
}

// A while loop of cdr down the list, and foreach over it.
void BM_WalkWithCdr(benchmark::State& state) {
    Interp in;
    eval(in, "(setq l nil) (repeat " + n(state) + " (setq l (cons 1 l)))");
    for (auto _ : state) eval(in, "(setq p l) (while p (setq p (cdr p)))");
    report(state);
}

void BM_WalkWithForeach(benchmark::State& state) {
    Interp in;
    eval(in, "(setq l nil) (repeat " + n(state) + " (setq l (cons 1 l)))");
    for (auto _ : state) eval(in, "(setq s 0) (foreach x l (setq s (+ s x)))");
    report(state);
}

void BM_Reverse(benchmark::State& state) {
    Interp in;
    eval(in, "(setq l nil) (repeat " + n(state) + " (setq l (cons 1 l)))");
    for (auto _ : state) eval(in, "(setq r (reverse l))");
    report(state);
}

// Every entity of the drawing into a list, the idiom of nearly every script.
void BM_CollectEntities(benchmark::State& state) {
    drawingOf(state.range(0));
    Interp in;
    const std::string text = "(setq e (entnext) l nil) (while e (setq l (cons e l) e (entnext e)))";
    for (auto _ : state) eval(in, text);
    if (eval(in, "(length l)").integer != state.range(0)) std::abort();
    report(state);
}

// The layer of every entity from its entget list, over the list of entities collected before.
void BM_AssocOnEntget(benchmark::State& state) {
    drawingOf(state.range(0));
    Interp in;
    eval(in, "(setq e (entnext) l nil) (while e (setq l (cons e l) e (entnext e)))");
    for (auto _ : state) eval(in, "(foreach e l (setq layer (cdr (assoc 8 (entget e)))))");
    report(state);
}

// assoc alone, on one entget list: the cost of the walk to group 8 and the comparison.
void BM_AssocOnOneList(benchmark::State& state) {
    drawingOf(1);
    Interp in;
    eval(in, "(setq d (entget (entlast)))");
    const std::string text = "(repeat " + n(state) + " (assoc 11 d))";
    for (auto _ : state) eval(in, text);
    report(state);
}

#define SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_BuildWithCons) SIZES;
BENCHMARK(BM_WalkWithCdr) SIZES;
BENCHMARK(BM_WalkWithForeach) SIZES;
BENCHMARK(BM_Reverse) SIZES;
BENCHMARK(BM_CollectEntities) SIZES;
BENCHMARK(BM_AssocOnEntget) SIZES;
BENCHMARK(BM_AssocOnOneList) SIZES;

}  // namespace

BENCHMARK_MAIN();
