// Cells on screen of a table that manages its descendants.
#include "linux/atspi/visible_cells.h"

#include <algorithm>

#include "linux/atspi/atspi_texts.h"

namespace linux_backend {
namespace {

constexpr std::string_view kTableInterface = "org.a11y.atspi.Table";
// Cells asked for at once: a screenful of spreadsheet cells is about a
// thousand; far more would cost the application seconds.
constexpr size_t kMaxCells = 4096;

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

// Points looked at together: the first cell among them is the one wanted.
constexpr size_t kPointBatch = 16;
// Points this far apart find a row or a column of a few pixels.
constexpr int32_t kPointStep = 4;

// The row, column and index of the first cell found under `points`, in
// their order; none when there is none.
ProviderResult<std::optional<Cell>> first_cell_at(const BusConnection::Ptr& conn, const ObjectRef& table,
                                                  const std::vector<Point>& points) {
    const MethodCall at_point{table.bus_name, table.path, iface::kComponent, "GetAccessibleAtPoint"};
    std::optional<ObjectRef> cell;
    for (size_t from = 0; from < points.size() && !cell; from += kPointBatch) {
        std::vector<PendingCall> calls;
        for (size_t k = from; k < std::min(points.size(), from + kPointBatch); ++k) {
            calls.push_back(conn->send(at_point, points[k].x, points[k].y, static_cast<uint32_t>(CoordType::Screen)));
        }
        for (PendingCall& call : calls) {
            auto pair = map_dbus_error(call.take<Pair>(), texts::kStepChildren);
            if (auto e = hard(pair)) return wire::err(std::move(*e));
            if (cell || !pair) continue;
            std::vector<Pair> pairs{std::move(*pair)};
            std::vector<ChildItem> items = child_items(conn, std::move(pairs));
            if (!items.empty() && items.front()) cell = *items.front();
        }
    }
    if (!cell) return std::optional<Cell>{};
    auto index = map_dbus_error(conn->call<int32_t>(MethodCall{cell->bus_name, cell->path, iface::kAccessible,
                                                               "GetIndexInParent"}),
                                texts::kStepChildren);
    if (auto e = hard(index)) return wire::err(std::move(*e));
    if (!index || *index < 0) return std::optional<Cell>{};
    const MethodCall row_call{table.bus_name, table.path, kTableInterface, "GetRowAtIndex"};
    const MethodCall column_call{table.bus_name, table.path, kTableInterface, "GetColumnAtIndex"};
    PendingCall row_pending = conn->send(row_call, *index);
    PendingCall column_pending = conn->send(column_call, *index);
    auto row = map_dbus_error(row_pending.take<int32_t>(), texts::kStepChildren);
    auto column = map_dbus_error(column_pending.take<int32_t>(), texts::kStepChildren);
    if (auto e = hard(row)) return wire::err(std::move(*e));
    if (auto e = hard(column)) return wire::err(std::move(*e));
    if (!row || !column || *row < 0 || *column < 0) return std::optional<Cell>{};
    return std::optional<Cell>{Cell{*row, *column, *index}};
}

// From the top-left corner down (past column headers), near the left edge
// and a quarter in.
std::vector<Point> top_left_points(const wire::ScreenRect& r) {
    std::vector<Point> points;
    for (int32_t dx : {1, r.width / 4}) {
        for (int32_t dy = 1; dy < r.height / 2; dy += kPointStep) points.push_back({r.x + dx, r.y + dy});
    }
    return points;
}

// From the bottom-right corner leftwards (past space no column fills),
// near the bottom edge and a quarter up.
std::vector<Point> bottom_right_points(const wire::ScreenRect& r) {
    std::vector<Point> points;
    for (int32_t dy : {r.height - 2, r.height - r.height / 4}) {
        for (int32_t dx = r.width - 2; dx > r.width / 2; dx -= kPointStep) points.push_back({r.x + dx, r.y + dy});
    }
    return points;
}

}  // namespace

bool reads_visible_cells(const NodeProps& p) {
    return p.state.has(State::ManagesDescendants) && p.interfaces.has(Interface::Table) &&
           p.interfaces.has(Interface::Component) && p.rect.has_value();
}

ProviderResult<std::optional<VisibleCells>> visible_cells(const BusConnection::Ptr& conn, const ObjectRef& table,
                                                          const wire::ScreenRect& r, size_t room) {
    // The cells nearest the view's top-left and bottom-right corners.
    if (r.width < 3 || r.height < 3 || int64_t{r.x} + r.width > INT32_MAX || int64_t{r.y} + r.height > INT32_MAX) {
        return std::optional<VisibleCells>{};
    }
    auto first = first_cell_at(conn, table, top_left_points(r));
    if (!first) return wire::err(std::move(first).error());
    auto last = first_cell_at(conn, table, bottom_right_points(r));
    if (!last) return wire::err(std::move(last).error());
    if (!*first || !*last || (*first)->row > (*last)->row || (*first)->column > (*last)->column) {
        return std::optional<VisibleCells>{};
    }
    const Cell top = **first;
    const Cell end = **last;
    const size_t visible = size_t(int64_t{end.row} - top.row + 1) * size_t(int64_t{end.column} - top.column + 1);
    // One run of indices that starts within reach (a list, or a table of
    // whole rows, scrolled to its top) is what index order reads anyway.
    if (size_t(top.index) < room && int64_t{end.index} - top.index + 1 == int64_t(visible)) {
        return std::optional<VisibleCells>{};
    }
    const size_t wanted = std::min({room, kMaxCells, visible});
    // Their child indices, asked together, row by row.
    const MethodCall index_at{table.bus_name, table.path, kTableInterface, "GetIndexAt"};
    std::vector<PendingCall> index_calls;
    index_calls.reserve(wanted);
    for (int32_t row = top.row; row <= end.row && index_calls.size() < wanted; ++row) {
        for (int32_t column = top.column; column <= end.column && index_calls.size() < wanted; ++column) {
            index_calls.push_back(conn->send(index_at, row, column));
        }
    }
    VisibleCells cells;
    cells.indices.reserve(index_calls.size());
    for (PendingCall& call : index_calls) {
        auto index = map_dbus_error(call.take<int32_t>(), texts::kStepChildren);
        if (auto e = hard(index)) return wire::err(std::move(*e));
        if (index && *index >= 0) cells.indices.push_back(static_cast<uint64_t>(*index));
    }
    if (cells.indices.empty()) return std::optional<VisibleCells>{};
    // The cells themselves, by the same indices that refs to them record.
    const MethodCall child_at{table.bus_name, table.path, iface::kAccessible, "GetChildAtIndex"};
    std::vector<PendingCall> child_calls;
    child_calls.reserve(cells.indices.size());
    for (uint64_t index : cells.indices) child_calls.push_back(conn->send(child_at, static_cast<int32_t>(index)));
    std::vector<Pair> pairs;
    pairs.reserve(child_calls.size());
    for (PendingCall& call : child_calls) {
        auto pair = map_dbus_error(call.take<Pair>(), texts::kStepChildren);
        if (auto e = hard(pair)) return wire::err(std::move(*e));
        if (!pair) return std::optional<VisibleCells>{};
        pairs.push_back(std::move(*pair));
    }
    cells.items = child_items(conn, std::move(pairs));
    if (cells.items.size() != cells.indices.size()) return std::optional<VisibleCells>{};
    return std::optional<VisibleCells>{std::move(cells)};
}

}  // namespace linux_backend
