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
    PendingCall columns_call = conn->send_get_property(table.bus_name, table.path, kTableInterface, "NColumns");
    auto first = cell_near(conn, table, top_left_lines(r));
    auto columns = map_dbus_error(columns_call.take_property<int32_t>(), texts::kStepChildren);
    if (!first) return wire::err(std::move(first).error());
    if (auto e = hard(columns)) return wire::err(std::move(*e));
    if (!*first) return std::optional<VisibleCells>{};
    const Cell top = **first;
    // A view at the table's first cell, whose rows fit the read, is what
    // index order reads anyway: whole rows from the top (a list, a table
    // of a few columns).
    if (top.row == 0 && top.column == 0 && columns && *columns >= 0 && size_t(*columns) <= room) {
        return std::optional<VisibleCells>{};
    }
    auto last = cell_near(conn, table, bottom_right_lines(r));
    if (!last) return wire::err(std::move(last).error());
    if (!*last) return std::optional<VisibleCells>{};
    const Cell end = **last;
    if (top.row > end.row || top.column > end.column) return std::optional<VisibleCells>{};
    const size_t visible = size_t(int64_t{end.row} - top.row + 1) * size_t(int64_t{end.column} - top.column + 1);
    // One run of indices that starts within reach is read in index order
    // as well.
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
