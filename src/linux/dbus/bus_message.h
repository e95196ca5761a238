// Message bodies as C++ types: D-Bus signatures, writing and reading.
//
// A MessageWriter or MessageReader works on a message of a BusConnection and
// exists only while that connection's lock is held (inside send_with,
// PendingCall::take_with and signal callbacks); it must not be kept.
#pragma once

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "wire/result.h"
#include "linux/dbus/bus_error.h"

namespace linux_backend {

// An object path ('o'), kept apart from plain strings ('s').
struct ObjectPath {
    std::string value;
    friend bool operator==(const ObjectPath&, const ObjectPath&) = default;
};

// A variant ('v') that must hold exactly a T.
template <class T>
struct Variant {
    T value;
};

// Several top-level values in one body (a reply "ii" rather than the struct "(ii)").
template <class... Ts>
struct Values {
    std::tuple<Ts...> items;
};

// A file descriptor ('h') owned by whoever holds this; closed on destruction.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// One value of a property set read with Properties.GetAll: its signature, and
// its value when it is a string, a 32-bit integer or a double.
struct PropertyValue {
    std::string signature;
    std::string text;
    int32_t integer = 0;
    double number = 0;
};
// The a{sv} reply of Properties.GetAll, by property name. A handful of
// entries kept in order in one vector: one allocation per reply, where a
// hash map would make one per entry.
class PropertyMap {
public:
    using value_type = std::pair<std::string, PropertyValue>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator find(std::string_view name) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == name; });
    }
    const_iterator find(std::string_view name) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == name; });
    }
    // The entry of `name`, added empty when missing; a later duplicate
    // replaces the earlier value.
    PropertyValue& operator[](std::string_view name) {
        auto it = find(name);
        if (it != entries_.end()) return it->second;
        return entries_.emplace_back(std::string(name), PropertyValue{}).second;
    }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    void reserve(size_t n) { entries_.reserve(n); }

private:
    std::vector<value_type> entries_;
};

template <class T, class = void>
struct BusType;

class MessageWriter {
public:
    explicit MessageWriter(sd_bus_message* m) : m_(m) {}
    bool ok() const { return r_ >= 0; }
    int status() const { return r_; }

    // For strings ('s', 'o', 'g') `p` is the text itself, else a pointer to the value.
    void basic(char type, const void* p) {
        if (r_ >= 0) r_ = sd_bus_message_append_basic(m_, type, p);
    }
    // `type` is 'a', 'v', 'r' (a struct) or 'e' (a dict entry).
    void open(char type, const char* contents) {
        if (r_ >= 0) r_ = sd_bus_message_open_container(m_, type, contents);
    }
    void close() {
        if (r_ >= 0) r_ = sd_bus_message_close_container(m_);
    }
    template <class T>
    void append(const T& value) {
        BusType<T>::write(*this, value);
    }
    sd_bus_message* message() const { return m_; }

private:
    sd_bus_message* m_;
    int r_ = 0;
};

class MessageReader {
public:
    explicit MessageReader(sd_bus_message* m) : m_(m) {}
    bool ok() const { return error_.errno_value == 0; }
    // The first failure met while reading.
    const BusError& failure() const { return error_; }
    bool fail(int errno_value, std::string what);

    // For strings `p` is a `const char**`; the text lives as long as the message.
    bool basic(char type, void* p);
    bool enter(char type, const char* contents);
    bool exit();
    // True at the end of the current container (or of the body).
    bool at_end();
    bool peek(char* type, const char** contents);
    bool skip(const char* types);

    template <class T>
    bool read(T& out) {
        return ok() && BusType<T>::read(*this, out);
    }
    // Reads the whole body as `T`; a body of another signature fails.
    template <class T>
    bool read_body(T& out);

    // The complete signature of the body.
    std::string signature() const;
    std::string member() const;
    std::string interface() const;
    std::string path() const;
    std::string sender() const;
    sd_bus_message* message() const { return m_; }

private:
    sd_bus_message* m_;
    BusError error_;
};

template <class T>
const std::string& signature_of() {
    static const std::string sig = [] {
        std::string s;
        BusType<T>::signature(s);
        return s;
    }();
    return sig;
}

template <class T>
bool MessageReader::read_body(T& out) {
    const char* sig = sd_bus_message_get_signature(m_, 1);
    if (signature_of<T>() != std::string_view(sig ? sig : "")) {
        return fail(EBADMSG, "reply signature \"" + signature() + "\" does not match the expected \"" +
                                 signature_of<T>() + "\"");
    }
    return read(out);
}

// ---- Type table ----

template <char Code, class T>
struct BasicBusType {
    static void signature(std::string& s) { s += Code; }
    static void write(MessageWriter& w, const T& v) { w.basic(Code, &v); }
    static bool read(MessageReader& r, T& v) { return r.basic(Code, &v); }
};

template <> struct BusType<uint8_t> : BasicBusType<'y', uint8_t> {};
template <> struct BusType<int16_t> : BasicBusType<'n', int16_t> {};
template <> struct BusType<uint16_t> : BasicBusType<'q', uint16_t> {};
template <> struct BusType<int32_t> : BasicBusType<'i', int32_t> {};
template <> struct BusType<uint32_t> : BasicBusType<'u', uint32_t> {};
template <> struct BusType<int64_t> : BasicBusType<'x', int64_t> {};
template <> struct BusType<uint64_t> : BasicBusType<'t', uint64_t> {};
template <> struct BusType<double> : BasicBusType<'d', double> {};

template <>
struct BusType<bool> {
    static void signature(std::string& s) { s += 'b'; }
    static void write(MessageWriter& w, bool v) {
        int i = v ? 1 : 0;
        w.basic('b', &i);
    }
    static bool read(MessageReader& r, bool& v) {
        int i = 0;
        if (!r.basic('b', &i)) return false;
        v = i != 0;
        return true;
    }
};

template <char Code>
struct TextBusType {
    static void signature(std::string& s) { s += Code; }
    static void write(MessageWriter& w, const std::string& v) { w.basic(Code, v.c_str()); }
    static bool read(MessageReader& r, std::string& v) {
        const char* p = nullptr;
        if (!r.basic(Code, &p)) return false;
        v.assign(p);
        return true;
    }
};

template <> struct BusType<std::string> : TextBusType<'s'> {};

template <>
struct BusType<ObjectPath> {
    static void signature(std::string& s) { s += 'o'; }
    static void write(MessageWriter& w, const ObjectPath& v) { w.basic('o', v.value.c_str()); }
    static bool read(MessageReader& r, ObjectPath& v) { return TextBusType<'o'>::read(r, v.value); }
};

template <>
struct BusType<OwnedFd> {
    static void signature(std::string& s) { s += 'h'; }
    // The library duplicates the descriptor; `v` keeps its own.
    static void write(MessageWriter& w, const OwnedFd& v) {
        int fd = v.get();
        w.basic('h', &fd);
    }
    // The descriptor in a message belongs to the message: keep a duplicate.
    static bool read(MessageReader& r, OwnedFd& v);
};

template <>
struct BusType<wire::Unit> {
    static void signature(std::string&) {}
    static void write(MessageWriter&, const wire::Unit&) {}
    static bool read(MessageReader&, wire::Unit&) { return true; }
};

template <class T>
struct BusType<Variant<T>> {
    static void signature(std::string& s) { s += 'v'; }
    static void write(MessageWriter& w, const Variant<T>& v) {
        w.open('v', signature_of<T>().c_str());
        w.append(v.value);
        w.close();
    }
    static bool read(MessageReader& r, Variant<T>& v) {
        char type = 0;
        const char* contents = nullptr;
        if (!r.peek(&type, &contents)) return false;
        if (type != 'v' || contents == nullptr || signature_of<T>() != contents) {
            return r.fail(EBADMSG, std::string("variant holds \"") + (contents ? contents : "") +
                                       "\", expected \"" + signature_of<T>() + "\"");
        }
        return r.enter('v', contents) && r.read(v.value) && r.exit();
    }
};

template <class T>
struct BusType<std::vector<T>> {
    static void signature(std::string& s) {
        s += 'a';
        BusType<T>::signature(s);
    }
    static void write(MessageWriter& w, const std::vector<T>& v) {
        w.open('a', signature_of<T>().c_str());
        for (const T& item : v) w.append(item);
        w.close();
    }
    static bool read(MessageReader& r, std::vector<T>& v) {
        v.clear();
        if (!r.enter('a', signature_of<T>().c_str())) return false;
        while (!r.at_end()) {
            if (!r.ok()) return false;
            v.emplace_back();
            if (!r.read(v.back())) return false;
        }
        return r.ok() && r.exit();
    }
};

template <class... Ts>
struct BusType<std::tuple<Ts...>> {
    static const std::string& inner() {
        static const std::string s = (std::string() + ... + signature_of<Ts>());
        return s;
    }
    static void signature(std::string& s) { s += "(" + inner() + ")"; }
    static void write(MessageWriter& w, const std::tuple<Ts...>& v) {
        w.open('r', inner().c_str());
        std::apply([&](const Ts&... item) { (w.append(item), ...); }, v);
        w.close();
    }
    static bool read(MessageReader& r, std::tuple<Ts...>& v) {
        if (!r.enter('r', inner().c_str())) return false;
        bool good = std::apply([&](Ts&... item) { return (r.read(item) && ...); }, v);
        return good && r.exit();
    }
};

template <class... Ts>
struct BusType<Values<Ts...>> {
    static void signature(std::string& s) { (BusType<Ts>::signature(s), ...); }
    static void write(MessageWriter& w, const Values<Ts...>& v) {
        std::apply([&](const Ts&... item) { (w.append(item), ...); }, v.items);
    }
    static bool read(MessageReader& r, Values<Ts...>& v) {
        return std::apply([&](Ts&... item) { return (r.read(item) && ...); }, v.items);
    }
};

template <>
struct BusType<PropertyMap> {
    static void signature(std::string& s) { s += "a{sv}"; }
    static bool read(MessageReader& r, PropertyMap& v);
};

}  // namespace linux_backend
