// BusValue: any D-Bus value, owned and detached from its message, so that a
// signal's arguments can outlive the callback that saw them. The portal
// speaks in a{sv} dictionaries whose values may be of any type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "linux/dbus/bus_message.h"

namespace linux_backend {

struct BusValue;

// An array with its element signature, kept so that an empty one can be
// written again. Dictionary entries are BusStructs of two fields inside an
// array whose element signature begins with '{'.
struct BusArray {
    std::string element_signature;
    std::vector<BusValue> items;
};

struct BusStruct {
    std::vector<BusValue> fields;
};

// A variant: exactly one inner value.
struct BusVariant {
    std::vector<BusValue> inner;
};

// A type signature ('g').
struct BusSignature {
    std::string value;
    friend bool operator==(const BusSignature&, const BusSignature&) = default;
};

// A file descriptor ('h'). Its number is not kept: it belonged to the message.
struct BusFd {
    friend bool operator==(const BusFd&, const BusFd&) = default;
};

struct BusValue {
    using Data = std::variant<uint8_t, bool, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, double,
                              std::string, ObjectPath, BusSignature, BusFd, BusArray, BusStruct, BusVariant>;
    Data data;

    BusValue() : data(uint8_t{0}) {}
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, BusValue>>>
    BusValue(T&& v) : data(std::forward<T>(v)) {}

    // The value's complete signature ("u", "a{sv}", "(ii)", "v", ...).
    std::string signature() const;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&data);
    }
    // The inner value of a variant, or this value itself when it is none.
    const BusValue& unwrapped() const;
};

// A dictionary of type a{sv}: keys in the order they came.
struct VariantDict {
    std::vector<std::pair<std::string, BusValue>> entries;

    // The value of the first entry with `key`, or null.
    const BusValue* find(std::string_view key) const;
    void add(std::string key, BusValue value) { entries.emplace_back(std::move(key), std::move(value)); }
};

// Reads the next complete value of any type.
bool read_bus_value(MessageReader& r, BusValue& out);
void write_bus_value(MessageWriter& w, const BusValue& value);

template <>
struct BusType<BusValue> {
    // Only meaningful inside containers; a lone BusValue has no fixed signature.
    static void signature(std::string& s) { s += 'v'; }
    static void write(MessageWriter& w, const BusValue& v) { write_bus_value(w, v); }
    static bool read(MessageReader& r, BusValue& v) { return read_bus_value(r, v); }
};

template <>
struct BusType<VariantDict> {
    static void signature(std::string& s) { s += "a{sv}"; }
    static void write(MessageWriter& w, const VariantDict& d);
    static bool read(MessageReader& r, VariantDict& d);
};

}  // namespace linux_backend
