// What the AutoLISP tests share: evaluating a text and checking tables of inputs and results.
#ifndef TESTS_HOST_AUTOLISP_LISP_RUN_H
#define TESTS_HOST_AUTOLISP_LISP_RUN_H

#include "khost/autolisp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lisptest {

// Evaluates text and gives the printed value of its last expression, or the error.
inline std::string run(khost::lisp::Interp& in, const std::string& text) {
    std::string last = "<no input>";
    try {
        in.evalText(text, [&](const khost::lisp::Value& v) {
            last = khost::lisp::isNoValue(v) ? "<no value>" : khost::lisp::print(v);
        });
    } catch (const khost::lisp::LispError& e) {
        return std::string("; error: ") + e.what();
    }
    return last;
}

struct Case {
    const char* input;
    const char* result;  // as printed, or "; error: ..."
};

inline void check(khost::lisp::Interp& in, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(run(in, c.input), c.result) << "input: " << c.input;
}

}  // namespace lisptest

#endif
