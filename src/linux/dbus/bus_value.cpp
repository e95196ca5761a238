// Reading and writing D-Bus values of any type.
#include "linux/dbus/bus_value.h"

#include <cerrno>

namespace linux_backend {

namespace {

template <class T>
bool read_basic(MessageReader& r, char type, BusValue& out) {
    T v{};
    if (!r.basic(type, &v)) return false;
    out.data = v;
    return true;
}

bool read_text(MessageReader& r, char type, std::string& out) {
    const char* p = nullptr;
    if (!r.basic(type, &p)) return false;
    out.assign(p ? p : "");
    return true;
}

bool read_fields(MessageReader& r, std::vector<BusValue>& fields) {
    while (!r.at_end()) {
        if (!r.ok()) return false;
        fields.emplace_back();
        if (!read_bus_value(r, fields.back())) return false;
    }
    return r.ok();
}

std::string struct_signature(const BusStruct& s) {
    std::string out = "(";
    for (const BusValue& f : s.fields) out += f.signature();
    return out + ")";
}

std::string inner_of_entry(const std::string& element_signature) {
    // "{sv}" -> "sv"
    if (element_signature.size() >= 2) return element_signature.substr(1, element_signature.size() - 2);
    return {};
}

}  // namespace

std::string BusValue::signature() const {
    struct Sig {
        std::string operator()(uint8_t) const { return "y"; }
        std::string operator()(bool) const { return "b"; }
        std::string operator()(int16_t) const { return "n"; }
        std::string operator()(uint16_t) const { return "q"; }
        std::string operator()(int32_t) const { return "i"; }
        std::string operator()(uint32_t) const { return "u"; }
        std::string operator()(int64_t) const { return "x"; }
        std::string operator()(uint64_t) const { return "t"; }
        std::string operator()(double) const { return "d"; }
        std::string operator()(const std::string&) const { return "s"; }
        std::string operator()(const ObjectPath&) const { return "o"; }
        std::string operator()(const BusSignature&) const { return "g"; }
        std::string operator()(const BusFd&) const { return "h"; }
        std::string operator()(const BusArray& a) const { return "a" + a.element_signature; }
        std::string operator()(const BusStruct& s) const { return struct_signature(s); }
        std::string operator()(const BusVariant&) const { return "v"; }
    };
    return std::visit(Sig{}, data);
}

const BusValue& BusValue::unwrapped() const {
    const BusVariant* v = get<BusVariant>();
    return v && v->inner.size() == 1 ? v->inner.front() : *this;
}

const BusValue* VariantDict::find(std::string_view key) const {
    for (const auto& [k, v] : entries) {
        if (k == key) return &v;
    }
    return nullptr;
}

bool read_bus_value(MessageReader& r, BusValue& out) {
    char type = 0;
    const char* contents = nullptr;
    if (!r.peek(&type, &contents)) return false;
    switch (type) {
        case 'y': return read_basic<uint8_t>(r, type, out);
        case 'b': {
            int v = 0;
            if (!r.basic('b', &v)) return false;
            out.data = v != 0;
            return true;
        }
        case 'n': return read_basic<int16_t>(r, type, out);
        case 'q': return read_basic<uint16_t>(r, type, out);
        case 'i': return read_basic<int32_t>(r, type, out);
        case 'u': return read_basic<uint32_t>(r, type, out);
        case 'x': return read_basic<int64_t>(r, type, out);
        case 't': return read_basic<uint64_t>(r, type, out);
        case 'd': return read_basic<double>(r, type, out);
        case 's': {
            std::string s;
            if (!read_text(r, 's', s)) return false;
            out.data = std::move(s);
            return true;
        }
        case 'o': {
            ObjectPath p;
            if (!read_text(r, 'o', p.value)) return false;
            out.data = std::move(p);
            return true;
        }
        case 'g': {
            BusSignature g;
            if (!read_text(r, 'g', g.value)) return false;
            out.data = std::move(g);
            return true;
        }
        case 'h': {
            int fd = -1;
            if (!r.basic('h', &fd)) return false;
            out.data = BusFd{};
            return true;
        }
        case 'a': {
            BusArray a;
            a.element_signature = contents ? contents : "";
            if (!r.enter('a', a.element_signature.c_str()) || !read_fields(r, a.items) || !r.exit()) return false;
            out.data = std::move(a);
            return true;
        }
        case 'r':
        case 'e': {
            BusStruct s;
            std::string inner = contents ? contents : "";
            if (!r.enter(type, inner.c_str()) || !read_fields(r, s.fields) || !r.exit()) return false;
            out.data = std::move(s);
            return true;
        }
        case 'v': {
            BusVariant v;
            std::string inner = contents ? contents : "";
            v.inner.emplace_back();
            if (!r.enter('v', inner.c_str()) || !read_bus_value(r, v.inner.back()) || !r.exit()) return false;
            out.data = std::move(v);
            return true;
        }
        default:
            return r.fail(EBADMSG, std::string("unknown value type '") + type + "'");
    }
}

namespace {

void write_struct(MessageWriter& w, char type, const std::string& inner, const BusStruct& s) {
    w.open(type, inner.c_str());
    for (const BusValue& f : s.fields) write_bus_value(w, f);
    w.close();
}

struct ValueWriter {
    MessageWriter& w;
    template <class T>
    void basic(char code, T v) const {
        w.basic(code, &v);
    }
    void operator()(uint8_t v) const { basic('y', v); }
    void operator()(bool v) const { basic('b', int{v}); }
    void operator()(int16_t v) const { basic('n', v); }
    void operator()(uint16_t v) const { basic('q', v); }
    void operator()(int32_t v) const { basic('i', v); }
    void operator()(uint32_t v) const { basic('u', v); }
    void operator()(int64_t v) const { basic('x', v); }
    void operator()(uint64_t v) const { basic('t', v); }
    void operator()(double v) const { basic('d', v); }
    void operator()(const std::string& v) const { w.basic('s', v.c_str()); }
    void operator()(const ObjectPath& v) const { w.basic('o', v.value.c_str()); }
    void operator()(const BusSignature& v) const { w.basic('g', v.value.c_str()); }
    // No descriptor to send: writing one is refused by the library.
    void operator()(const BusFd&) const { basic('h', -1); }
    void operator()(const BusArray& a) const {
        w.open('a', a.element_signature.c_str());
        const bool entries = !a.element_signature.empty() && a.element_signature.front() == '{';
        for (const BusValue& item : a.items) {
            const BusStruct* s = item.get<BusStruct>();
            if (entries && s != nullptr) {
                write_struct(w, 'e', inner_of_entry(a.element_signature), *s);
            } else {
                write_bus_value(w, item);
            }
        }
        w.close();
    }
    void operator()(const BusStruct& s) const {
        std::string sig = struct_signature(s);
        write_struct(w, 'r', sig.substr(1, sig.size() - 2), s);
    }
    void operator()(const BusVariant& v) const {
        if (v.inner.size() != 1) {
            w.open('v', "");  // fails: a variant holds exactly one value
            return;
        }
        w.open('v', v.inner.front().signature().c_str());
        write_bus_value(w, v.inner.front());
        w.close();
    }
};

}  // namespace

void write_bus_value(MessageWriter& w, const BusValue& value) { std::visit(ValueWriter{w}, value.data); }

void BusType<VariantDict>::write(MessageWriter& w, const VariantDict& d) {
    w.open('a', "{sv}");
    for (const auto& [key, value] : d.entries) {
        w.open('e', "sv");
        w.basic('s', key.c_str());
        w.open('v', value.signature().c_str());
        write_bus_value(w, value);
        w.close();
        w.close();
    }
    w.close();
}

bool BusType<VariantDict>::read(MessageReader& r, VariantDict& d) {
    d.entries.clear();
    if (!r.enter('a', "{sv}")) return false;
    while (!r.at_end()) {
        if (!r.ok()) return false;
        std::string key;
        BusValue value;
        char type = 0;
        const char* contents = nullptr;
        if (!r.enter('e', "sv") || !read_text(r, 's', key) || !r.peek(&type, &contents)) return false;
        std::string inner = contents ? contents : "";
        if (!r.enter('v', inner.c_str()) || !read_bus_value(r, value) || !r.exit() || !r.exit()) return false;
        d.entries.emplace_back(std::move(key), std::move(value));
    }
    return r.ok() && r.exit();
}

}  // namespace linux_backend
