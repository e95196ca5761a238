// The table of action kinds, and decoding the action of an "act" and the
// end of a drag.
#include <type_traits>

#include "wire/action_kinds.h"
#include "wire/request_decode.h"
#include "wire/wire_names.h"

namespace wire {

using decode::Failure;
using decode::Field;
using json::Kind;
using json::Member;
using json::Value;

namespace {

// Where a tagged record's values come from: the members other than "kind"
// (object form) or the elements after the kind (array form).
struct TaggedBody {
    Value ctx;
    bool array_form = false;
    std::span<const Member> members;
    std::span<const uint32_t> elements;
};

template <class Out, size_t N, class Variant>
Failure decode_tagged(const TaggedBody& body, const std::array<Field<Out>, N>& fields,
                      std::string_view short_text, Variant& out) {
    Out value{};
    Failure f = body.array_form
                    ? decode::decode_elements(body.ctx, body.elements, fields, value, short_text)
                    : decode::decode_members(body.ctx, body.members, fields, value, nullptr);
    if (f) return f;
    out = std::move(value);
    return std::nullopt;
}

template <class Out>
constexpr std::array<Field<Out>, 0> kNoFields{};

// The kind of a tagged record: a name, or its index in the table.
Failure read_kind(Value v, std::span<const std::string_view> names, std::string_view index_text,
                  size_t& out) {
    if (v.kind() == Kind::String) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == v.as_string()) {
                out = i;
                return std::nullopt;
            }
        }
        return decode::unknown_variant(v.as_string(), names);
    }
    if (v.kind() == Kind::UInt) {
        if (v.as_uint() >= names.size()) return decode::invalid_value(v, index_text);
        out = static_cast<size_t>(v.as_uint());
        return std::nullopt;
    }
    return decode::invalid_type(v, "variant identifier");
}

// Splits a tagged record into its kind and its body.
Failure split_tagged(Value v, std::string_view enum_text, std::span<const std::string_view> names,
                     std::string_view index_text, size_t& kind, TaggedBody& body,
                     std::vector<Member>& rest) {
    body.ctx = v;
    if (v.kind() == Kind::Object) {
        Value kind_value;
        for (const Member& m : v.members()) {
            if (v.key(m) == "kind") {
                kind_value = v.item(m.value);
                if (Failure f = read_kind(kind_value, names, index_text, kind)) return f;
            } else {
                rest.push_back(m);
            }
        }
        if (!kind_value.valid()) return decode::missing_field("kind");
        body.members = rest;
        return std::nullopt;
    }
    if (v.kind() == Kind::Array) {
        auto items = v.items();
        if (items.empty()) return decode::missing_field("kind");
        if (Failure f = read_kind(v.item(items[0]), names, index_text, kind)) return f;
        body.array_form = true;
        body.elements = items.subspan(1);
        return std::nullopt;
    }
    return decode::invalid_type(v, enum_text);
}

using namespace action;

constexpr std::array<Field<SetValue>, 1> kSetValueFields{{
    {"value", [](Value v, SetValue& o) { return decode::read_string(v, o.value); }, true}}};
constexpr std::array<Field<SetRangeValue>, 1> kSetRangeValueFields{{
    {"value", [](Value v, SetRangeValue& o) { return decode::read_f64(v, o.value); }, true}}};
constexpr std::array<Field<SetToggle>, 1> kSetToggleFields{{
    {"state", [](Value v, SetToggle& o) { return decode::read_enum(v, names::kToggleState, o.state); },
     true}}};
constexpr std::array<Field<Scroll>, 2> kScrollFields{{
    {"direction",
     [](Value v, Scroll& o) { return decode::read_enum(v, names::kScrollDirection, o.direction); },
     true},
    {"step", [](Value v, Scroll& o) { return decode::read_enum(v, names::kScrollStep, o.step); },
     true}}};
constexpr std::array<Field<RealizeItem>, 1> kRealizeItemFields{{
    {"name", [](Value v, RealizeItem& o) { return decode::read_string(v, o.name); }, true}}};
constexpr std::array<Field<SelectText>, 2> kSelectTextFields{{
    {"start", [](Value v, SelectText& o) { return decode::read_u32(v, o.start); }, true},
    {"length", [](Value v, SelectText& o) { return decode::read_u32(v, o.length); }, true}}};
constexpr std::array<Field<Click>, 2> kClickFields{{
    {"button", [](Value v, Click& o) { return decode::read_enum(v, names::kMouseButton, o.button); },
     true},
    {"count", [](Value v, Click& o) { return decode::read_u32(v, o.count); }, true}}};
constexpr std::array<Field<Drag>, 1> kDragFields{{
    {"to", [](Value v, Drag& o) { return decode_drag_target(v, o.to); }, true}}};
constexpr std::array<Field<Wheel>, 2> kWheelFields{{
    {"direction",
     [](Value v, Wheel& o) { return decode::read_enum(v, names::kScrollDirection, o.direction); },
     true},
    {"amount", [](Value v, Wheel& o) { return decode::read_u32(v, o.amount); }, true}}};
constexpr std::array<Field<TypeText>, 1> kTypeTextFields{{
    {"text", [](Value v, TypeText& o) { return decode::read_string(v, o.text); }, true}}};
constexpr std::array<Field<PressKey>, 2> kPressKeyFields{{
    {"key", [](Value v, PressKey& o) { return decode::read_string(v, o.key); }, true},
    {"modifiers",
     [](Value v, PressKey& o) -> Failure {
         if (v.kind() != Kind::Array) return decode::invalid_type(v, "a sequence");
         o.modifiers.clear();
         for (uint32_t index : v.items()) {
             KeyModifier m{};
             if (Failure f = decode::read_enum(v.item(index), names::kKeyModifier, m)) return f;
             o.modifiers.push_back(m);
         }
         return std::nullopt;
     },
     false}}};
constexpr std::array<Field<SetWindowState>, 1> kSetWindowStateFields{{
    {"state",
     [](Value v, SetWindowState& o) { return decode::read_enum(v, names::kWindowState, o.state); },
     true}}};
constexpr std::array<Field<MoveWindow>, 2> kMoveWindowFields{{
    {"x", [](Value v, MoveWindow& o) { return decode::read_i32(v, o.x); }, true},
    {"y", [](Value v, MoveWindow& o) { return decode::read_i32(v, o.y); }, true}}};
constexpr std::array<Field<ResizeWindow>, 2> kResizeWindowFields{{
    {"width", [](Value v, ResizeWindow& o) { return decode::read_i32(v, o.width); }, true},
    {"height", [](Value v, ResizeWindow& o) { return decode::read_i32(v, o.height); }, true}}};

constexpr std::array<Field<DragToRef>, 1> kDragRefFields{{
    {"ref", [](Value v, DragToRef& o) { return decode::read_string(v, o.ref); }, true}}};
constexpr std::array<Field<DragByOffset>, 2> kDragOffsetFields{{
    {"dx", [](Value v, DragByOffset& o) { return decode::read_i32(v, o.dx); }, true},
    {"dy", [](Value v, DragByOffset& o) { return decode::read_i32(v, o.dy); }, true}}};

// One row per kind, in wire order: the row's position is the kind's index
// and its ActionSpec alternative.
struct KindRow {
    std::string_view name;
    ActionClass action_class;
    // What an array form too short for the kind's keys is called.
    std::string_view short_text;
    Failure (*decode)(const TaggedBody&, std::string_view short_text, ActionSpec&);
    size_t alternative;
};

template <class F>
struct FieldRecord;
template <class Out>
struct FieldRecord<Field<Out>> {
    using type = Out;
};

template <class T, class... Ts>
constexpr size_t alternative_of(const std::variant<Ts...>*) {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (size_t i = 0; i < sizeof...(Ts); ++i) {
        if (same[i]) return i;
    }
    return sizeof...(Ts);
}

template <const auto& Fields>
Failure decode_kind(const TaggedBody& body, std::string_view short_text, ActionSpec& out) {
    return decode_tagged(body, Fields, short_text, out);
}

template <const auto& Fields>
constexpr KindRow row(std::string_view name, ActionClass c, std::string_view short_text = {}) {
    using Out = typename FieldRecord<typename std::remove_cvref_t<decltype(Fields)>::value_type>::type;
    return {name, c, short_text, &decode_kind<Fields>, alternative_of<Out>(static_cast<const ActionSpec*>(nullptr))};
}

using enum ActionClass;
constexpr std::array kKinds = {
    row<kNoFields<Invoke>>("invoke", Background),
    row<kSetValueFields>("set_value", Background, "struct variant ActionSpec::SetValue with 1 element"),
    row<kSetRangeValueFields>("set_range_value", Background,
                              "struct variant ActionSpec::SetRangeValue with 1 element"),
    row<kNoFields<Select>>("select", Background),
    row<kNoFields<AddToSelection>>("add_to_selection", Background),
    row<kNoFields<RemoveFromSelection>>("remove_from_selection", Background),
    row<kSetToggleFields>("set_toggle", Background, "struct variant ActionSpec::SetToggle with 1 element"),
    row<kNoFields<Expand>>("expand", Background),
    row<kNoFields<Collapse>>("collapse", Background),
    row<kScrollFields>("scroll", Background, "struct variant ActionSpec::Scroll with 2 elements"),
    row<kNoFields<ScrollIntoView>>("scroll_into_view", Background),
    row<kRealizeItemFields>("realize_item", Background, "struct variant ActionSpec::RealizeItem with 1 element"),
    row<kSelectTextFields>("select_text", Background, "struct variant ActionSpec::SelectText with 2 elements"),
    row<kClickFields>("click", Pointer, "struct variant ActionSpec::Click with 2 elements"),
    row<kNoFields<Hover>>("hover", Pointer),
    row<kDragFields>("drag", Pointer, "struct variant ActionSpec::Drag with 1 element"),
    row<kWheelFields>("wheel", Pointer, "struct variant ActionSpec::Wheel with 2 elements"),
    row<kTypeTextFields>("type_text", Keyboard, "struct variant ActionSpec::TypeText with 1 element"),
    row<kPressKeyFields>("press_key", Keyboard, "struct variant ActionSpec::PressKey with 2 elements"),
    row<kNoFields<Activate>>("activate", Window),
    row<kSetWindowStateFields>("set_window_state", Window,
                               "struct variant ActionSpec::SetWindowState with 1 element"),
    row<kMoveWindowFields>("move_window", Window, "struct variant ActionSpec::MoveWindow with 2 elements"),
    row<kResizeWindowFields>("resize_window", Window, "struct variant ActionSpec::ResizeWindow with 2 elements"),
    row<kNoFields<CloseWindow>>("close_window", Window),
};

static_assert(kKinds.size() == std::variant_size_v<ActionSpec>, "one row per ActionSpec alternative");
static_assert(
    [] {
        for (size_t i = 0; i < kKinds.size(); ++i) {
            if (kKinds[i].alternative != i) return false;
        }
        return true;
    }(),
    "each row decodes into the alternative at its own position");

constexpr auto kKindNames = [] {
    std::array<std::string_view, kKinds.size()> names{};
    for (size_t i = 0; i < kKinds.size(); ++i) names[i] = kKinds[i].name;
    return names;
}();

}  // namespace

Failure decode_action_spec(Value v, ActionSpec& out) {
    static const std::string kIndexText = "variant index 0 <= i < " + std::to_string(kKinds.size());
    size_t kind = 0;
    TaggedBody body;
    std::vector<Member> rest;
    if (Failure f = split_tagged(v, "internally tagged enum ActionSpec", kKindNames, kIndexText, kind, body, rest))
        return f;
    const KindRow& k = kKinds[kind];
    return k.decode(body, k.short_text, out);
}

ActionClass action_class(const ActionSpec& a) { return kKinds[a.index()].action_class; }

Failure decode_drag_target(Value v, DragTarget& out) {
    size_t kind = 0;
    TaggedBody body;
    std::vector<Member> rest;
    if (Failure f = split_tagged(v, "internally tagged enum DragTarget", names::kDragKinds,
                                 "variant index 0 <= i < 2", kind, body, rest))
        return f;
    if (kind == 0) {
        return decode_tagged(body, kDragRefFields, "struct variant DragTarget::Ref with 1 element",
                             out);
    }
    return decode_tagged(body, kDragOffsetFields,
                         "struct variant DragTarget::Offset with 2 elements", out);
}

}  // namespace wire
