// Cells on screen of a table that manages its descendants.
#include "linux/atspi/visible_cells.h"

#include <algorithm>
#include <span>

#include "linux/atspi/atspi_texts.h"

namespace linux_backend {
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTableInterface = "org.a11y.atspi.Table";
// Cells asked for in one read: a screenful of spreadsheet cells is about a
// thousand; far more would cost the application seconds.
constexpr size_t kMaxCells = 4096;
// The first batch of cells, asked before the application's pace is known;
// a batch grows at most this many times over the last, so that an
// application whose answers only travel late, each on its own, gets few
// batches, while one pace measured on a few cells is not trusted for many.
constexpr size_t kFirstBatch = 16;
constexpr size_t kBatchGrowth = 8;

using Pair = std::tuple<std::string, ObjectPath>;

struct Cell {
    int32_t row = 0;
    int32_t column = 0;
    int32_t index = 0;  // in the table's children
};

// A soft failure leaves the table to be read in index order.
template <class T>
std::optional<ProviderError> hard(const ProviderResult<T>& r) {
    if (!r && r.error().is_fatal_to_optional()) return r.error();
    return std::nullopt;
}

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// Points this far from a corner, doubling, find a cell past column headers
// and past the space that no column fills, in one round of calls.
std::vector<int32_t> offsets_within(int32_t length) {
    std::vector<int32_t> out;
    for (int32_t d = 1; d < length; d *= 2) out.push_back(d);
    return out;
}

std::vector<PendingCall> send_points(const BusConnection::Ptr& conn, const ObjectRef& table,
                                     const std::vector<Point>& points) {
    const MethodCall at_point{table.bus_name, table.path, iface::kComponent, "GetAccessibleAtPoint"};
    std::vector<PendingCall> calls;
    calls.reserve(points.size());
    for (const Point& p : points) calls.push_back(conn->send(at_point, p.x, p.y, static_cast<uint32_t>(CoordType::Screen)));
    return calls;
}

// The first object that the calls found, in their order.
ProviderResult<std::optional<ObjectRef>> first_hit(const BusConnection::Ptr& conn, std::vector<PendingCall>& calls) {
    std::optional<ObjectRef> hit;
    for (PendingCall& call : calls) {
        auto pair = map_dbus_error(call.take<Pair>(), texts::kStepChildren);
        if (auto e = hard(pair)) return wire::err(std::move(*e));
        if (hit || !pair) continue;
        std::vector<Pair> pairs{std::move(*pair)};
        std::vector<ChildItem> items = child_items(conn, std::move(pairs));
        if (!items.empty() && items.front()) hit = *items.front();
    }
    return hit;
}

// Row, column and index of each cell, asked together.
ProviderResult<std::vector<std::optional<Cell>>> cells_of(const BusConnection::Ptr& conn, const ObjectRef& table,
                                                          const std::vector<ObjectRef>& cells) {
    std::vector<PendingCall> index_calls;
    for (const ObjectRef& c : cells) {
        index_calls.push_back(conn->send(MethodCall{c.bus_name, c.path, iface::kAccessible, "GetIndexInParent"}));
    }
    std::vector<std::optional<int32_t>> indices;
    for (PendingCall& call : index_calls) {
        auto index = map_dbus_error(call.take<int32_t>(), texts::kStepChildren);
        if (auto e = hard(index)) return wire::err(std::move(*e));
        indices.push_back(index && *index >= 0 ? std::optional<int32_t>(*index) : std::nullopt);
    }
    const MethodCall row_call{table.bus_name, table.path, kTableInterface, "GetRowAtIndex"};
    const MethodCall column_call{table.bus_name, table.path, kTableInterface, "GetColumnAtIndex"};
    std::vector<std::pair<PendingCall, PendingCall>> place_calls;
    for (const std::optional<int32_t>& index : indices) {
        if (index) place_calls.emplace_back(conn->send(row_call, *index), conn->send(column_call, *index));
    }
    std::vector<std::optional<Cell>> out;
    size_t next = 0;
    for (const std::optional<int32_t>& index : indices) {
        if (!index) {
            out.emplace_back();
            continue;
        }
        auto& [row_pending, column_pending] = place_calls[next++];
        auto row = map_dbus_error(row_pending.take<int32_t>(), texts::kStepChildren);
        auto column = map_dbus_error(column_pending.take<int32_t>(), texts::kStepChildren);
        if (auto e = hard(row)) return wire::err(std::move(*e));
        if (auto e = hard(column)) return wire::err(std::move(*e));
        if (!row || !column || *row < 0 || *column < 0) {
            out.emplace_back();
        } else {
            out.emplace_back(Cell{*row, *column, *index});
        }
    }
    return out;
}

// The cell nearest a corner, looked for along one line of points after
// another; none when no line has one.
ProviderResult<std::optional<Cell>> cell_near(const BusConnection::Ptr& conn, const ObjectRef& table,
                                              const std::vector<std::vector<Point>>& lines) {
    for (const std::vector<Point>& line : lines) {
        std::vector<PendingCall> calls = send_points(conn, table, line);
        auto hit = first_hit(conn, calls);
        if (!hit) return wire::err(std::move(hit).error());
        if (!*hit) continue;
        auto cells = cells_of(conn, table, {**hit});
        if (!cells) return wire::err(std::move(cells).error());
        return (*cells)[0];
    }
    return std::optional<Cell>{};
}

// Looking down from the top-left corner (past column headers), along the
// left edge, then a quarter in.
std::vector<std::vector<Point>> top_left_lines(const wire::ScreenRect& r) {
    std::vector<std::vector<Point>> lines;
    for (int32_t along : {1, r.width / 4}) {
        lines.emplace_back();
        for (int32_t d : offsets_within(r.height)) lines.back().push_back({r.x + along, r.y + d});
    }
    return lines;
}

// Looking left from the bottom-right corner (past space that no column
// fills), along the bottom edge, then a quarter up.
std::vector<std::vector<Point>> bottom_right_lines(const wire::ScreenRect& r) {
    std::vector<std::vector<Point>> lines;
    for (int32_t up : {2, r.height / 4}) {
        lines.emplace_back();
        for (int32_t d : offsets_within(r.width)) lines.back().push_back({r.x + r.width - 1 - d, r.y + r.height - up});
    }
    return lines;
}

// The cells of one batch of (row, column) places, appended to `cells`:
// their child indices asked together, then the cells by the same indices
// that refs to them record. False when the table cannot name them all.
ProviderResult<bool> gather_cells(const BusConnection::Ptr& conn, const ObjectRef& table,
                                  std::span<const std::pair<int32_t, int32_t>> places, VisibleCells& cells) {
    const MethodCall index_at{table.bus_name, table.path, kTableInterface, "GetIndexAt"};
    std::vector<PendingCall> index_calls;
    index_calls.reserve(places.size());
    for (const auto& [row, column] : places) index_calls.push_back(conn->send(index_at, row, column));
    std::vector<uint64_t> indices;
    indices.reserve(index_calls.size());
    for (PendingCall& call : index_calls) {
        auto index = map_dbus_error(call.take<int32_t>(), texts::kStepChildren);
        if (auto e = hard(index)) return wire::err(std::move(*e));
        if (index && *index >= 0) indices.push_back(static_cast<uint64_t>(*index));
    }
    const MethodCall child_at{table.bus_name, table.path, iface::kAccessible, "GetChildAtIndex"};
    std::vector<PendingCall> child_calls;
    child_calls.reserve(indices.size());
    for (uint64_t index : indices) child_calls.push_back(conn->send(child_at, static_cast<int32_t>(index)));
    std::vector<Pair> pairs;
    pairs.reserve(child_calls.size());
    for (PendingCall& call : child_calls) {
        auto pair = map_dbus_error(call.take<Pair>(), texts::kStepChildren);
        if (auto e = hard(pair)) return wire::err(std::move(*e));
        if (!pair) return false;
        pairs.push_back(std::move(*pair));
    }
    std::vector<ChildItem> items = child_items(conn, std::move(pairs));
    if (items.size() != indices.size()) return false;
    cells.indices.insert(cells.indices.end(), indices.begin(), indices.end());
    cells.items.insert(cells.items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return true;
}

}  // namespace

size_t next_batch(size_t last, Clock::duration took, Clock::duration left) {
    if (left <= Clock::duration::zero()) return 0;
    const double per_cell = std::max(std::chrono::duration<double>(took).count() / double(std::max<size_t>(last, 1)),
                                     1e-7);
    const double fits = std::chrono::duration<double>(left).count() / per_cell;
    if (fits < 1) return 0;
    return std::min({static_cast<size_t>(fits), kBatchGrowth * std::max<size_t>(last, 1), kMaxCells});
}

bool reads_visible_cells(const NodeProps& p) {
    return p.interfaces.has(Interface::Table) && p.interfaces.has(Interface::Component) && p.rect.has_value();
}

ProviderResult<std::optional<VisibleCells>> visible_cells(const BusConnection::Ptr& conn, const ObjectRef& table,
                                                          const wire::ScreenRect& r, size_t room,
                                                          Clock::time_point deadline) {
    // The cells nearest the view's top-left and bottom-right corners.
    if (r.width < 3 || r.height < 3 || int64_t{r.x} + r.width > INT32_MAX || int64_t{r.y} + r.height > INT32_MAX) {
        return std::optional<VisibleCells>{};
    }
    auto first = cell_near(conn, table, top_left_lines(r));
    if (!first) return wire::err(std::move(first).error());
    if (!*first) return std::optional<VisibleCells>{};
    const Cell top = **first;
    auto last = cell_near(conn, table, bottom_right_lines(r));
    if (!last) return wire::err(std::move(last).error());
    if (!*last) return std::optional<VisibleCells>{};
    const Cell end = **last;
    if (top.row > end.row || top.column > end.column) return std::optional<VisibleCells>{};
    const size_t visible = size_t(int64_t{end.row} - top.row + 1) * size_t(int64_t{end.column} - top.column + 1);
    const size_t wanted = std::min({room, kMaxCells, visible});
    // Row by row from the view's corner, in batches sized to what the
    // application answers in the time left: the cells gathered by then are
    // the read's, and the rest of the budget goes to reading them.
    const Clock::time_point began = Clock::now();
    const Clock::time_point stop = deadline <= began ? began : began + (deadline - began) / 2;
    std::vector<std::pair<int32_t, int32_t>> places;
    places.reserve(wanted);
    for (int32_t row = top.row; row <= end.row && places.size() < wanted; ++row) {
        for (int32_t column = top.column; column <= end.column && places.size() < wanted; ++column) {
            places.emplace_back(row, column);
        }
    }
    VisibleCells cells;
    size_t next = 0;
    size_t batch = kFirstBatch;
    while (next < places.size()) {
        const Clock::time_point sent = Clock::now();
        const std::span<const std::pair<int32_t, int32_t>> some(places.data() + next,
                                                                std::min(batch, places.size() - next));
        next += some.size();
        auto gathered = gather_cells(conn, table, some, cells);
        if (!gathered) return wire::err(std::move(gathered).error());
        if (!*gathered) return std::optional<VisibleCells>{};
        const Clock::time_point now = Clock::now();
        if (now >= stop) break;
        batch = next_batch(some.size(), now - sent, stop - now);
        if (batch == 0) break;
    }
    if (cells.indices.empty()) return std::optional<VisibleCells>{};
    return std::optional<VisibleCells>{std::move(cells)};
}

}  // namespace linux_backend
