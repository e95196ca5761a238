// Whether two reads of a window show the same tree: everything a reply
// carries of them but the moment each was taken.
#pragma once

#include "wire/reply.h"

namespace tree {

bool same_tree(const wire::TreeObservation& a, const wire::TreeObservation& b);

}  // namespace tree
