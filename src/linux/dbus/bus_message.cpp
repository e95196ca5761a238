// Reading message bodies: the non-template half of the type table.
#include "linux/dbus/bus_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace linux_backend {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
}

bool BusType<OwnedFd>::read(MessageReader& r, OwnedFd& v) {
    int fd = -1;
    if (!r.basic('h', &fd)) return false;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return r.fail(errno, "duplicating a received file descriptor: " + errno_text(errno));
    v = OwnedFd(copy);
    return true;
}

bool MessageReader::fail(int errno_value, std::string what) {
    if (ok()) error_ = BusError::local(errno_value, std::move(what));
    return false;
}

bool MessageReader::basic(char type, void* p) {
    if (!ok()) return false;
    int r = sd_bus_message_read_basic(m_, type, p);
    if (r < 0) return fail(-r, std::string("reading a value of type '") + type + "': " + errno_text(r));
    if (r == 0) return fail(EBADMSG, std::string("missing value of type '") + type + "'");
    return true;
}

bool MessageReader::enter(char type, const char* contents) {
    if (!ok()) return false;
    int r = sd_bus_message_enter_container(m_, type, contents);
    if (r < 0) {
        return fail(-r, std::string("entering container '") + type + "' of \"" + contents +
                            "\": " + errno_text(r));
    }
    if (r == 0) return fail(EBADMSG, std::string("missing container '") + type + "'");
    return true;
}

bool MessageReader::exit() {
    if (!ok()) return false;
    int r = sd_bus_message_exit_container(m_);
    if (r < 0) return fail(-r, "leaving a container: " + errno_text(r));
    return true;
}

bool MessageReader::at_end() {
    if (!ok()) return true;
    int r = sd_bus_message_at_end(m_, 0);
    if (r < 0) {
        fail(-r, "reading a container: " + errno_text(r));
        return true;
    }
    return r > 0;
}

bool MessageReader::peek(char* type, const char** contents) {
    if (!ok()) return false;
    int r = sd_bus_message_peek_type(m_, type, contents);
    if (r < 0) return fail(-r, "reading a value: " + errno_text(r));
    if (r == 0) return fail(EBADMSG, "missing value");
    return true;
}

bool MessageReader::skip(const char* types) {
    if (!ok()) return false;
    int r = sd_bus_message_skip(m_, types);
    if (r < 0) return fail(-r, "skipping values: " + errno_text(r));
    return true;
}

namespace {
std::string or_empty(const char* s) { return s ? s : ""; }
}  // namespace

std::string MessageReader::signature() const { return or_empty(sd_bus_message_get_signature(m_, 1)); }
std::string MessageReader::member() const { return or_empty(sd_bus_message_get_member(m_)); }
std::string MessageReader::interface() const { return or_empty(sd_bus_message_get_interface(m_)); }
std::string MessageReader::path() const { return or_empty(sd_bus_message_get_path(m_)); }
std::string MessageReader::sender() const { return or_empty(sd_bus_message_get_sender(m_)); }

bool BusType<PropertyMap>::read(MessageReader& r, PropertyMap& v) {
    v.clear();
    if (!r.enter('a', "{sv}")) return false;
    v.reserve(8);  // AT-SPI's interfaces have a few properties each
    while (!r.at_end()) {
        const char* name = nullptr;
        char type = 0;
        const char* contents = nullptr;
        if (!r.enter('e', "sv") || !r.basic('s', &name) || !r.peek(&type, &contents) || !r.enter('v', contents)) {
            return false;
        }
        PropertyValue& value = v[name];
        value = PropertyValue{};
        value.signature = contents ? contents : "";
        bool read = true;
        if (value.signature == "s" || value.signature == "o") {
            const char* text = nullptr;
            read = r.basic(value.signature[0], &text);
            if (read && text) value.text = text;
        } else if (value.signature == "i") {
            read = r.basic('i', &value.integer);
        } else if (value.signature == "d") {
            read = r.basic('d', &value.number);
        } else {
            read = r.skip(value.signature.c_str());
        }
        if (!read || !r.exit() || !r.exit()) return false;
    }
    return r.exit();
}

}  // namespace linux_backend
