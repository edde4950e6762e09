// A drawing with the module attached: calls through the host's full call path, the output each
// call printed, the stored properties read straight from the host's entities, and the ledger
// checked around every call.
#ifndef KESTAVOR_TESTS_LISP_FIXTURE_H
#define KESTAVOR_TESTS_LISP_FIXTURE_H

#include <khost/host.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestavor::test {

using Strings = std::vector<std::string>;
using khost::lisp::Value;

// The two notice lines as every call prints them first.
std::string notice();
extern const char kTooFew[];
extern const char kInvalid[];

// A text of n characters.
std::string longText(size_t n, char c = 'x');

struct Call {
    bool handed = false;   // a value came back (nil counts)
    Value value;
    std::string output;    // what the call printed
};

class LispTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An entity on a layer, with properties (stored as given) and extended data of another
    // application before them.
    khost::Entity& entity(const Strings& props = {}, const std::string& type = "LINE",
                          const std::string& layer = "0", bool surveyData = true);
    Value nameOf(const khost::Entity& e) const;
    Value setOf(const std::vector<const khost::Entity*>& members) const;

    // One call through Host::callFunction; checks that it left the ledger as it found it.
    Call call(const std::string& function, const std::vector<Value>& args);

    // The entity's property strings as stored, in order; its other applications' data.
    static Strings stored(const khost::Entity& e);
    static std::string otherData(const khost::Entity& e);

    khost::Drawing* drawing = nullptr;
};

// A list of (name value) pairs as the functions hand it back.
Value pairs(const std::vector<std::pair<std::string, std::string>>& items);

// Compact rendering for messages.
std::string show(const Value& v);

}  // namespace kestavor::test

#endif
