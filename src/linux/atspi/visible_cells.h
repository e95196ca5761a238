// The cells on screen of a table too long for a read (a spreadsheet, a huge
// table or list), which the read takes instead of its children in index
// order: those run along the first row or down rows far out of view, and
// would leave no room for what follows the table.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "linux/atspi/node_props.h"

namespace linux_backend {

struct VisibleCells {
    std::vector<uint64_t> indices;  // child indices, row by row
    std::vector<ChildItem> items;   // the child at each
};

// Whether a node can be read so: it implements Table and Component and has
// extents. Whether it says it manages its descendants does not matter: its
// length does.
bool reads_visible_cells(const NodeProps& props);

// At most `room` cells of the table that lie within its extents, row by
// row, also when the view starts at its first cell: index order would run
// on past the view (along a spreadsheet's row, or down rows nobody sees)
// and spend the read's room before what follows the table. None when the
// table cannot tell where its view is. Only a time-out or a vanished table
// is a failure. The cells are gathered in batches until half the time left
// before `deadline` (the read's) is spent: what was gathered by then is
// the answer, leaving the other half to read them.
ProviderResult<std::optional<VisibleCells>> visible_cells(const BusConnection::Ptr& conn, const ObjectRef& table,
                                                          const wire::ScreenRect& extents, size_t room,
                                                          std::chrono::steady_clock::time_point deadline);

// How many cells to ask for next, after `last` of them took `took`: as many
// as the application answers in `left` at that pace, at most eight times
// the last batch; 0 when not even one fits.
size_t next_batch(size_t last, std::chrono::steady_clock::duration took, std::chrono::steady_clock::duration left);

}  // namespace linux_backend
