// What the host's LISP call path shares with the conversion of values to chains.
#ifndef KHOST_AUTOLISP_CHAIN_H
#define KHOST_AUTOLISP_CHAIN_H

#include "khost/host.h"

#include <vector>

namespace khost::lisp {

// As toChain, with every record owned by owner from the start: the arguments of a call are
// made as lent records, with no second walk to mark them.
struct resbuf* toChainOwnedBy(const std::vector<Value>& args, Owner owner);

}  // namespace khost::lisp

#endif
