// ResbufList: stepping, counting, indexing, appending, copying and extracting on one chain.
// Records come from the host's allocator; a text that a record made here holds is its own heap
// block, which acutRelRb frees with the record.
#include "rblist/resbuf_list.h"

#include <cstdlib>
#include <cstring>

namespace kestavor {

namespace {

// A heap copy of a text as acutRelRb frees it; null when the heap is exhausted.
char* duplicateText(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// Releases one record that is linked to nothing.
void releaseSingle(resbuf* r) {
    r->rbnext = nullptr;
    acutRelRb(r);
}

// A copy of one record standing alone: the whole value, and a text of its own for every type
// that classifies as text. Null when the record or its text cannot be allocated.
resbuf* copyRecord(const resbuf* s) {
    resbuf* r = acutNewRb(s->restype);
    if (r == nullptr) return nullptr;
    std::memcpy(&r->resval, &s->resval, sizeof r->resval);
    r->rbnext = nullptr;
    if (classifyGroupCode(s->restype) == RTSTR) {
        r->resval.rstring = nullptr;
        if (s->resval.rstring != nullptr) {
            char* copy = duplicateText(s->resval.rstring);
            if (copy == nullptr) {
                acutRelRb(r);
                return nullptr;
            }
            r->resval.rstring = copy;
        }
    }
    return r;
}

// Builds a copy record by record, keeping its last record so that each link is one step.
class CopyBuilder {
public:
    // False when the record cannot be made; the copy is then released.
    bool add(const resbuf* s) {
        resbuf* r = copyRecord(s);
        if (r == nullptr) {
            discard();
            return false;
        }
        if (head_ == nullptr) {
            head_ = r;
        } else {
            last_->rbnext = r;
        }
        last_ = r;
        return true;
    }
    void discard() {
        if (head_ != nullptr) acutRelRb(head_);
        head_ = last_ = nullptr;
    }
    resbuf* head() const { return head_; }

private:
    resbuf* head_ = nullptr;
    resbuf* last_ = nullptr;
};

}  // namespace

ResbufList& ResbufList::attach(resbuf* head) {
    head_ = head;
    return *this;
}

// An open list whose RTLE never comes runs to the end of the chain: it is the last element, and
// the step after it is null. Nothing past the last record is ever read.
resbuf* ResbufList::nextElement(const resbuf* r) {
    if (r == nullptr) return nullptr;
    if (r->restype != RTLB) return r->rbnext;
    int depth = 1;
    for (const resbuf* q = r->rbnext; q != nullptr; q = q->rbnext) {
        if (q->restype == RTLB) {
            ++depth;
        } else if (q->restype == RTLE && --depth == 0) {
            return q->rbnext;
        }
    }
    return nullptr;
}

int ResbufList::count() const {
    int n = 0;
    for (const resbuf* r = head_; r != nullptr; r = nextElement(r)) ++n;
    return n;
}

int ResbufList::at(int index, resbuf** place) const {
    if (index < 0 || head_ == nullptr) return RTERROR;
    resbuf* r = head_;
    for (int i = 0; i < index; ++i) {
        r = nextElement(r);
        if (r == nullptr) return RTERROR;
    }
    *place = r;
    return RTNORM;
}

resbuf* ResbufList::tail() const {
    resbuf* r = head_;
    if (r == nullptr) return nullptr;
    while (r->rbnext != nullptr) r = r->rbnext;
    return r;
}

resbuf* ResbufList::append(resbuf* chain) {
    if (head_ == nullptr) {
        head_ = chain;
    } else {
        tail()->rbnext = chain;
    }
    return head_;
}

// Null when the record or its text cannot be allocated; the chain held is then unchanged.
resbuf* ResbufList::appendText(const char* text, short type) {
    resbuf* r = acutNewRb(type);
    if (r == nullptr) return nullptr;
    char* copy = duplicateText(text != nullptr ? text : "");
    if (copy == nullptr) {
        releaseSingle(r);
        return nullptr;
    }
    r->resval.rstring = copy;
    return append(r);
}

// Null when the record or its text cannot be allocated; the chain held is then unchanged.
resbuf* ResbufList::appendCopy(const resbuf* s) {
    resbuf* r = copyRecord(s);
    if (r == nullptr) return nullptr;
    return append(r);
}

void ResbufList::release() {
    if (head_ != nullptr) {
        acutRelRb(head_);
        head_ = nullptr;
    }
}

// A copy is all or nothing: when an allocation fails, what was copied is released and the
// result is null, so that no caller stores a copy that silently lacks records. A list that the
// chain ends inside is copied up to the end of the chain.
resbuf* ResbufList::copyElement(const resbuf* p, bool withoutBrackets) {
    if (p == nullptr) return nullptr;
    CopyBuilder copy;
    if (p->restype != RTLB) {
        copy.add(p);
        return copy.head();
    }
    if (!withoutBrackets && !copy.add(p)) return nullptr;
    int depth = 0;  // lists open inside the outer one
    for (const resbuf* q = p->rbnext; q != nullptr; q = q->rbnext) {
        const bool closesOuter = q->restype == RTLE && depth == 0;
        if (closesOuter && withoutBrackets) break;
        if (!copy.add(q)) return nullptr;
        if (closesOuter) break;
        if (q->restype == RTLB) {
            ++depth;
        } else if (q->restype == RTLE) {
            --depth;
        }
    }
    return copy.head();
}

// All or nothing, as copyElement.
resbuf* ResbufList::copyChain(const resbuf* c) {
    CopyBuilder copy;
    for (const resbuf* r = c; r != nullptr; r = r->rbnext) {
        if (!copy.add(r)) return nullptr;
    }
    return copy.head();
}

resbuf* ResbufList::assignCopy(const resbuf* c) {
    head_ = copyChain(c);
    return head_;
}

resbuf* ResbufList::extractElement(int index, bool dropBrackets) const {
    resbuf* element = nullptr;
    if (at(index, &element) != RTNORM) return nullptr;
    resbuf* copy = copyElement(element, false);
    if (copy == nullptr || !dropBrackets || copy->restype != RTLB) return copy;

    resbuf* outerOpen = copy;
    resbuf* first = outerOpen->rbnext;
    if (first == nullptr || first->restype == RTLE) {
        // The empty list, or an open bracket that the chain ended behind: nothing inside.
        acutRelRb(outerOpen);
        return nullptr;
    }
    // The outer RTLE is the RTLE that follows at depth 0; a copy of a list that the chain ended
    // inside has none, and then only the outer RTLB goes.
    resbuf* outerClose = nullptr;
    int depth = 0;
    for (resbuf* current = first; current->rbnext != nullptr; current = current->rbnext) {
        resbuf* next = current->rbnext;
        if (current->restype == RTLB) ++depth;
        if (next->restype == RTLE) {
            if (depth == 0) {
                current->rbnext = nullptr;
                outerClose = next;
                break;
            }
            --depth;
        }
    }
    outerOpen->rbnext = nullptr;
    acutRelRb(outerOpen);
    if (outerClose != nullptr) releaseSingle(outerClose);
    return first;
}

}  // namespace kestavor
