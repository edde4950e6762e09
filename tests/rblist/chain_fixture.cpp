#include "rblist/chain_fixture.h"

#include <sstream>

namespace kestavor::test {

namespace {

std::string number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

std::string describeRecord(const resbuf* r) {
    switch (r->restype) {
    case RTLB: return "(";
    case RTLE: return ")";
    case RTNIL: return "nil";
    case RTT: return "T";
    case RTSTR: return std::string("str:") + (r->resval.rstring ? r->resval.rstring : "<null>");
    case RTSHORT: return "short:" + std::to_string(r->resval.rint);
    case RTLONG: return "long:" + std::to_string(r->resval.rlong);
    case RTREAL: return "real:" + number(r->resval.rreal);
    case RTPOINT:
    case RT3DPOINT:
        return std::string(r->restype == RTPOINT ? "pt2:" : "pt:") + number(r->resval.rpoint[0]) +
               "," + number(r->resval.rpoint[1]) + "," + number(r->resval.rpoint[2]);
    case RTENAME:
    case RTPICKS:
        return std::string(r->restype == RTENAME ? "ename:" : "ss:") +
               std::to_string(r->resval.rlname[0]) + "," + std::to_string(r->resval.rlname[1]);
    default:
        if (classifyGroupCode(r->restype) == RTSTR) {
            return std::to_string(r->restype) + ":" +
                   (r->resval.rstring ? r->resval.rstring : "<null>");
        }
        return "code" + std::to_string(r->restype);
    }
}

std::string describe(const resbuf* head) {
    std::string text;
    for (const resbuf* r = head; r != nullptr; r = r->rbnext) {
        if (!text.empty()) text += ' ';
        text += describeRecord(r);
    }
    return text;
}

int recordCount(const resbuf* head) {
    int n = 0;
    for (const resbuf* r = head; r != nullptr; r = r->rbnext) ++n;
    return n;
}

resbuf* argumentChain(const std::vector<khost::lisp::Value>& args) {
    return khost::lisp::toChain(args);
}

void ChainTest::SetUp() {
    khost::host().reset();
    khost::ledger().clearErrors();
    liveBefore_ = khost::ledger().live();
}

void ChainTest::TearDown() {
    khost::faults().clear();
    EXPECT_EQ(khost::ledger().live(), liveBefore_) << "records left alive by the test";
    EXPECT_TRUE(khost::ledger().errors().empty())
        << "ledger errors, first: " << khost::ledger().errors().front();
    // Frees what the host keeps of released records, so that nothing outlives the test.
    khost::host().reset();
}

}  // namespace kestavor::test
