// What the host's LISP call path shares with the conversion of values to chains.
#ifndef KHOST_SRC_LISP_INTERNAL_H
#define KHOST_SRC_LISP_INTERNAL_H

#include "khost/host.h"

#include <vector>

namespace khost::lisp {

// As toChain, with every record owned by owner from the start: the arguments of a call are
// made as lent records, with no second walk to mark them.
struct resbuf* toChainOwnedBy(const std::vector<Value>& args, Owner owner);

}  // namespace khost::lisp

namespace khost::detail {

// Releases each of the records that is still live and lent, one at a time, and leaves the
// others alone: after a call, what is left of its argument chain, whose links the module may
// have changed. One ledger lookup a record.
void releaseLentRecords(resbuf* const* records, size_t count);

}  // namespace khost::detail

#endif
