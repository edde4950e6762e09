// ResbufList: a handle on one result-buffer chain. It never owns the chain: making or destroying
// a wrapper allocates and releases nothing. Elements are read at the top level, where a nested
// list from RTLB to its matching RTLE is one element.
//
// A chain that ends inside a list (an RTLB without its RTLE) is read up to its last record and no
// further: the open list is the chain's last element, and copies of it stop at the end.
//
// Allocation failures: appendText and appendCopy link nothing and return null, leaving the chain
// held as it was; copyElement, copyChain, assignCopy and extractElement release whatever they
// copied and return null, so a copy is never silently short of records.
#ifndef KESTAVOR_RBLIST_RESBUF_LIST_H
#define KESTAVOR_RBLIST_RESBUF_LIST_H

#include "framework/arxhost.h"
#include "rblist/point_value.h"

#include <cstddef>

namespace kestavor {

// Every text buffer of the module: 255 characters and a terminator.
constexpr std::size_t kTextSize = 256;
using TextBuffer = char[kTextSize];

// The result type code of the value a record of type code c holds.
short classifyGroupCode(short c);

class ResbufList {
public:
    explicit ResbufList(resbuf* head = nullptr) : head_(head) {}
    ~ResbufList() = default;
    ResbufList(const ResbufList&) = delete;
    ResbufList& operator=(const ResbufList&) = delete;

    ResbufList& attach(resbuf* head);
    resbuf* head() const { return head_; }

    static resbuf* nextElement(const resbuf* r);
    int count() const;
    int at(int index, resbuf** place) const;
    resbuf* tail() const;

    resbuf* append(resbuf* chain);
    resbuf* appendText(const char* text, short type);
    resbuf* appendCopy(const resbuf* s);
    void release();

    static resbuf* copyElement(const resbuf* p, bool withoutBrackets);
    static resbuf* copyChain(const resbuf* c);
    resbuf* assignCopy(const resbuf* c);
    resbuf* extractElement(int index, bool dropBrackets) const;

    // Typed readers: index forms and record readers. RTNORM when a value was delivered. A text
    // of more than 255 characters is refused with RTERROR and the destination left empty.
    int getText(int index, TextBuffer& dest) const;
    int getInt(int index, int& dest) const;
    int getName(int index, ads_name dest) const;
    int getReal(int index, double* dest) const;   // room for three doubles when it may be a point
    int getPoint(int index, ads_point dest) const;
    static int readText(const resbuf* r, TextBuffer& dest);
    static int readInt(const resbuf* r, int& dest);
    static int readName(const resbuf* r, ads_name dest);
    static int readReal(const resbuf* r, double* dest);
    static int readPoint(const resbuf* r, ads_point dest);

private:
    resbuf* head_;
};

}  // namespace kestavor

#endif
