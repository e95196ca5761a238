// Parsing one request line into a compact JSON document.
#include "wire/json_value.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace wire::json {

Kind Value::kind() const { return doc_->nodes_[index_].kind; }
bool Value::as_bool() const { return doc_->nodes_[index_].boolean; }
int64_t Value::as_int() const { return doc_->nodes_[index_].number.i; }
uint64_t Value::as_uint() const { return doc_->nodes_[index_].number.u; }
double Value::as_float() const { return doc_->nodes_[index_].number.d; }

std::string_view Value::as_string() const {
    const Node& n = doc_->nodes_[index_];
    return std::string_view(doc_->pool_).substr(n.offset, n.length);
}

std::span<const uint32_t> Value::items() const {
    const Node& n = doc_->nodes_[index_];
    return std::span<const uint32_t>(doc_->items_).subspan(n.offset, n.length);
}

std::span<const Member> Value::members() const {
    const Node& n = doc_->nodes_[index_];
    return std::span<const Member>(doc_->members_).subspan(n.offset, n.length);
}

std::string_view Value::key(const Member& m) const {
    return std::string_view(doc_->pool_).substr(m.key_offset, m.key_length);
}

Value Value::find(std::string_view name) const {
    for (const Member& m : members()) {
        if (key(m) == name) return Value(doc_, m.value);
    }
    return Value();
}

// Builds the flat document from SAX events. Children of an open container
// collect on a pending stack and move to their final, contiguous place when
// the container closes.
class DomBuilder {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit DomBuilder(Document& doc) : doc_(doc) {}

    bool null() { return add(Node{Kind::Null, false, {}, 0, 0}); }
    bool boolean(bool v) { return add(Node{Kind::Bool, v, {}, 0, 0}); }
    bool number_integer(number_integer_t v) {
        Node n{Kind::Int, false, {}, 0, 0};
        n.number.i = v;
        return add(n);
    }
    bool number_unsigned(number_unsigned_t v) {
        Node n{Kind::UInt, false, {}, 0, 0};
        n.number.u = v;
        return add(n);
    }
    bool number_float(number_float_t v, const string_t&) {
        Node n{Kind::Float, false, {}, 0, 0};
        n.number.d = v;
        return add(n);
    }
    bool string(string_t& s) {
        Node n{Kind::String, false, {}, pool(s), static_cast<uint32_t>(s.size())};
        return add(n);
    }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Kind::Object); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool key(string_t& k) {
        pending_key_offset_ = pool(k);
        pending_key_length_ = static_cast<uint32_t>(k.size());
        return true;
    }

    bool end_array() {
        Frame f = frames_.back();
        frames_.pop_back();
        Node& n = doc_.nodes_[f.node];
        n.offset = static_cast<uint32_t>(doc_.items_.size());
        n.length = static_cast<uint32_t>(pending_.size() - f.pending_start);
        for (size_t i = f.pending_start; i < pending_.size(); ++i) {
            doc_.items_.push_back(pending_[i].value);
        }
        pending_.resize(f.pending_start);
        return true;
    }

    bool end_object() {
        Frame f = frames_.back();
        frames_.pop_back();
        auto first = pending_.begin() + static_cast<std::ptrdiff_t>(f.pending_start);
        const std::string& pool = doc_.pool_;
        auto key_of = [&pool](const Member& m) {
            return std::string_view(pool).substr(m.key_offset, m.key_length);
        };
        std::stable_sort(first, pending_.end(), [&](const Member& a, const Member& b) {
            return key_of(a) < key_of(b);
        });
        Node& n = doc_.nodes_[f.node];
        n.offset = static_cast<uint32_t>(doc_.members_.size());
        for (auto it = first; it != pending_.end(); ++it) {
            auto next = it + 1;
            // A repeated key keeps its last value.
            if (next != pending_.end() && key_of(*next) == key_of(*it)) continue;
            doc_.members_.push_back(*it);
        }
        n.length = static_cast<uint32_t>(doc_.members_.size() - n.offset);
        pending_.resize(f.pending_start);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        message_ = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (!message_.empty() && message_[0] == '[') {
            size_t close = message_.find("] ");
            if (close != std::string::npos) message_.erase(0, close + 2);
        }
        return false;
    }

    std::string& message() { return message_; }

private:
    struct Frame {
        uint32_t node;
        size_t pending_start;
    };

    uint32_t pool(const std::string& s) {
        auto off = static_cast<uint32_t>(doc_.pool_.size());
        doc_.pool_.append(s);
        return off;
    }

    bool add(const Node& n) {
        auto index = static_cast<uint32_t>(doc_.nodes_.size());
        doc_.nodes_.push_back(n);
        if (frames_.empty()) {
            doc_.root_ = index;
        } else {
            pending_.push_back(Member{pending_key_offset_, pending_key_length_, index});
        }
        return true;
    }

    bool open(Kind kind) {
        if (frames_.size() >= kMaxNesting) {
            message_ = "nesting deeper than 127 levels";
            return false;
        }
        auto index = static_cast<uint32_t>(doc_.nodes_.size());
        add(Node{kind, false, {}, 0, 0});
        frames_.push_back(Frame{index, pending_.size()});
        return true;
    }

    Document& doc_;
    std::vector<Frame> frames_;
    std::vector<Member> pending_;
    uint32_t pending_key_offset_ = 0;
    uint32_t pending_key_length_ = 0;
    std::string message_;
};

bool Document::parse(std::string_view text, std::string& error) {
    pool_.clear();
    nodes_.clear();
    items_.clear();
    members_.clear();
    root_ = 0;
    // The library would skip a byte-order mark; JSON text has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        error = "syntax error: unexpected byte-order mark";
        return false;
    }
    DomBuilder builder(*this);
    bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                        nlohmann::json::input_format_t::json, true, false);
    if (!ok) {
        error = std::move(builder.message());
        if (error.empty()) error = "syntax error";
        return false;
    }
    return true;
}

}  // namespace wire::json
