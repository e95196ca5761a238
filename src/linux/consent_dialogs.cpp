// Recognising the portal backends' windows and the file choosers among them.
#include "linux/consent_dialogs.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>

namespace linux_backend::consent {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

std::string_view base_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// At most `limit` bytes of a small /proc file; empty when it cannot be read.
std::string read_small_file(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

std::string proc_path(uint32_t pid, std::string_view entry) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

std::string read_comm(uint32_t pid) {
    std::string comm = read_small_file(proc_path(pid, "comm"), 64);
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

std::string read_exe(uint32_t pid) {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink(proc_path(pid, "exe").c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
    return std::string(base_name(std::string_view(buf.data(), static_cast<size_t>(n))));
}

std::string read_argv0(uint32_t pid) {
    const std::string cmdline = read_small_file(proc_path(pid, "cmdline"), 4096);
    return std::string(base_name(std::string_view(cmdline.c_str())));
}

// The actions GtkFileChooserWidget installs on itself in GTK 4.
constexpr std::string_view kGtk4ChooserActions[] = {"item.copy-location", "item.add-shortcut",
                                                    "item.toggle-show-hidden"};
constexpr std::string_view kGtk4ChooserTypes[] = {"GtkFileChooserWidget", "GtkFileChooserDialog"};

}  // namespace

bool names_portal_backend(std::string_view name) {
    return starts_with_ignoring_case(base_name(name), kPortalBackendPrefix);
}

bool comm_names_portal_backend(std::string_view comm) {
    if (comm.size() == kCommLength) return starts_with_ignoring_case(comm, kPortalBackendPrefix.substr(0, kCommLength));
    return starts_with_ignoring_case(comm, kPortalBackendPrefix);
}

bool is_portal_backend(const ProcessNames& names) {
    return comm_names_portal_backend(names.comm) || names_portal_backend(names.exe) ||
           names_portal_backend(names.argv0);
}

bool process_is_portal_backend(uint32_t pid) {
    if (pid == 0) return false;
    if (comm_names_portal_backend(read_comm(pid))) return true;
    if (names_portal_backend(read_exe(pid))) return true;
    return names_portal_backend(read_argv0(pid));
}

ProcessNames read_process_names(uint32_t pid) {
    if (pid == 0) return {};
    return ProcessNames{read_comm(pid), read_exe(pid), read_argv0(pid)};
}

bool marks_file_chooser(Role role, std::string_view name, std::span<const std::string> actions) {
    if (role == Role::FileChooser) return true;
    if (std::find(std::begin(kGtk4ChooserTypes), std::end(kGtk4ChooserTypes), name) != std::end(kGtk4ChooserTypes)) {
        return true;
    }
    return std::any_of(actions.begin(), actions.end(), [](const std::string& a) {
        return std::find(std::begin(kGtk4ChooserActions), std::end(kGtk4ChooserActions), a) !=
               std::end(kGtk4ChooserActions);
    });
}

bool children_mark_file_chooser(std::span<const Role> child_roles) {
    const auto combos = std::count(child_roles.begin(), child_roles.end(), Role::ComboBox);
    const auto splits = std::count(child_roles.begin(), child_roles.end(), Role::SplitPane);
    return combos >= 2 && splits >= 1;
}

}  // namespace linux_backend::consent
