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

// The row and column of the cell under a screen point, when there is one.
ProviderResult<std::optional<Cell>> cell_at_point(const BusConnection::Ptr& conn, const ObjectRef& table,
                                                  int32_t x, int32_t y) {
    const Proxy component{conn, table.bus_name, table.path, iface::kComponent};
    auto pair = map_dbus_error(conn->call<Pair>(component.method("GetAccessibleAtPoint"), x, y,
                                                static_cast<uint32_t>(CoordType::Screen)),
                               texts::kStepChildren);
    if (auto e = hard(pair)) return wire::err(std::move(*e));
    if (!pair) return std::optional<Cell>{};
    std::vector<Pair> pairs{std::move(*pair)};
    std::vector<ChildItem> items = child_items(conn, std::move(pairs));
    if (items.empty() || !items.front()) return std::optional<Cell>{};
    const ObjectRef cell = *items.front();
    auto index = map_dbus_error(conn->call<int32_t>(MethodCall{cell.bus_name, cell.path, iface::kAccessible,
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

}  // namespace

bool reads_visible_cells(const NodeProps& p) {
    return p.state.has(State::ManagesDescendants) && p.interfaces.has(Interface::Table) &&
           p.interfaces.has(Interface::Component) && p.rect.has_value();
}

ProviderResult<std::optional<VisibleCells>> visible_cells(const BusConnection::Ptr& conn, const ObjectRef& table,
                                                          const wire::ScreenRect& r, size_t room) {
    // The cells at the view's top-left and bottom-right corners, a pixel in.
    const int64_t right = int64_t{r.x} + r.width - 2;
    const int64_t bottom = int64_t{r.y} + r.height - 2;
    if (r.width < 3 || r.height < 3 || right > INT32_MAX || bottom > INT32_MAX) {
        return std::optional<VisibleCells>{};
    }
    auto first = cell_at_point(conn, table, r.x + 1, r.y + 1);
    if (!first) return wire::err(std::move(first).error());
    auto last = cell_at_point(conn, table, static_cast<int32_t>(right), static_cast<int32_t>(bottom));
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
