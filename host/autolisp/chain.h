// What the host's LISP call path shares among its parts: the conversion of values to chains and
// the calls of module functions that the evaluator makes.
#ifndef KHOST_AUTOLISP_CHAIN_H
#define KHOST_AUTOLISP_CHAIN_H

#include "khost/host.h"

#include <string>
#include <vector>

namespace khost::lisp {

// As toChain, with every record owned by owner from the start: the arguments of a call are
// made as lent records, with no second walk to mark them.
struct resbuf* toChainOwnedBy(const std::vector<Value>& args, Owner owner);

// As fromChain, for a caller that reads one chain after another into kept, which holds the last
// value read (and then the new one). Where no one else holds that value any more, its conses
// and texts take the new value in place of being released and made again.
Value fromChainReusing(const struct resbuf* rb, Value& kept);

// What entget adds to an entity's list, as the CAD program shows every entity: the space (67)
// and the layout (410) before the layer, and the extrusion (210) after the definition, each
// when the entity holds none of its own.
struct ImpliedGroups {
    bool space = false;
    const std::string* layout = nullptr;  // null: no 410 to add
    bool extrusion = false;
};
// As entityListFromChain, with those groups in their places.
Value entityListFromChain(const struct resbuf* rb, const ImpliedGroups& implied);

}  // namespace khost::lisp

namespace khost::detail {

// The current drawing's definition of a name (upper case), null when there is none. The answer
// stays good until a module defines or takes back a function, or the drawing changes: evaluating
// arguments that are atoms changes neither.
const Definition* findDefinition(const std::string& name);
// The same, through a lookup the caller keeps for that name: a compare while it stands.
const Definition* findDefinition(const std::string& name, KeptLookup& kept);

// Calls a module's function as Host::callFunction does, by a definition findDefinition gave
// (still good); name is the one the caller asked for, for messages, and stays put during the
// call. The value the call set: nil when it set none, noValue() for acedRetVoid or when its
// arguments could not be made.
lisp::Value callDefinition(const Definition& def, const std::string& name, const std::vector<lisp::Value>& args);

}  // namespace khost::detail

#endif
