// Recognising portal backends' processes and applications, and the file
// choosers among their windows.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "linux/consent_dialogs.h"

extern char** environ;

namespace linux_backend::consent {
namespace {

TEST(ConsentDialogsTest, NamesOfPortalBackends) {
    struct Case {
        std::string name;
        bool portal;
    };
    const Case cases[] = {
        {"xdg-desktop-portal-gnome", true},
        {"/usr/libexec/xdg-desktop-portal-kde", true},
        {"xdg-desktop-portal-gtk", true},
        {"Xdg-desktop-portal-gtk", true},  // a GTK window's X11 class
        {"xdg-desktop-portal-test", true},
        {"xdg-desktop-portal", true},
        {"xdg-document-portal", false},
        {"xdg-permission-store", false},
        {"xdg-desktop-porta", false},
        {"my-xdg-desktop-portal", false},
        {"/opt/xdg-desktop-portal-gnome/bin/mousepad", false},
        {"mousepad", false},
        {"/usr/bin/python3", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(names_portal_backend(c.name), c.portal) << c.name;
}

TEST(ConsentDialogsTest, KernelCutsTheNameTo15Bytes) {
    struct Case {
        std::string comm;
        bool portal;
    };
    const Case cases[] = {
        {"xdg-desktop-por", true},  // what the kernel keeps of every backend's name
        {"XDG-DESKTOP-POR", true},
        {"xdg-desktop-po", false},
        {"xdg-document-po", false},
        {"xdg-desktop-portal-gnome", true},  // not from the kernel, but a portal's name
        {"python3", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(comm_names_portal_backend(c.comm), c.portal) << c.comm;
}

TEST(ConsentDialogsTest, AnyNameOfTheProcessWillDo) {
    struct Case {
        const char* what;
        ProcessNames names;
        bool portal;
    };
    const Case cases[] = {
        {"GNOME's backend", {"xdg-desktop-por", "xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome"}, true},
        {"KDE's backend", {"xdg-desktop-por", "xdg-desktop-portal-kde", "xdg-desktop-portal-kde"}, true},
        {"a script run through a link", {"xdg-desktop-por", "python3.11", "python3"}, true},
        {"a renamed thread of a backend", {"pool-0", "xdg-desktop-portal-gtk", "xdg-desktop-portal-gtk"}, true},
        {"a started name only", {"wrapper", "wrapper", "xdg-desktop-portal-wlr"}, true},
        {"a script run by its interpreter", {"python3", "python3.11", "python3"}, false},
        {"an editor", {"mousepad", "mousepad", "mousepad"}, false},
        {"the document portal", {"xdg-document-po", "xdg-document-portal", "xdg-document-portal"}, false},
        {"unknown", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_portal_backend(c.names), c.portal) << c.what;
}

TEST(ConsentDialogsTest, ReadsProcFacts) {
    EXPECT_FALSE(process_is_portal_backend(0));
    EXPECT_FALSE(process_is_portal_backend(static_cast<uint32_t>(getpid())));
    EXPECT_FALSE(process_is_portal_backend(0x7ffffff0));  // no such process
    const ProcessNames own = read_process_names(static_cast<uint32_t>(getpid()));
    EXPECT_FALSE(own.comm.empty());
    EXPECT_FALSE(own.exe.empty());
    EXPECT_EQ(own.exe.find('/'), std::string::npos);
    EXPECT_EQ(read_process_names(0).comm, "");
}

// A program started through a link named like a portal backend: the kernel
// takes the link's name for "comm" (cut to 15 bytes) and the first argument
// is the link, while the executable is the program's own.
TEST(ConsentDialogsTest, ProgramStartedThroughALink) {
    const auto dir = std::filesystem::temp_directory_path() / ("consent-link-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto link = dir / "xdg-desktop-portal-test";
    std::filesystem::create_symlink("/bin/sleep", link);
    std::string path = link.string();
    std::string seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // The names change during exec, the arguments last; wait for them.
    ProcessNames names;
    for (int i = 0; i < 400; ++i) {
        names = read_process_names(static_cast<uint32_t>(pid));
        if (names.comm == "xdg-desktop-por" && !names.argv0.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(names.comm, "xdg-desktop-por");
    EXPECT_EQ(names.argv0, "xdg-desktop-portal-test");
    EXPECT_NE(names.exe.find("sleep"), std::string::npos) << names.exe;
    EXPECT_TRUE(process_is_portal_backend(static_cast<uint32_t>(pid)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
}

TEST(ConsentDialogsTest, FileChooserMarks) {
    using A = std::vector<std::string>;
    struct Case {
        const char* what;
        Role role;
        std::string name;
        A actions;
        bool chooser;
    };
    const Case cases[] = {
        // GTK 3 (xdg-desktop-portal-gtk): the dialog and its widget.
        {"GTK 3 dialog", Role::FileChooser, "Open File", {}, true},
        {"GTK 3 widget", Role::FileChooser, "File Chooser Widget", {"show_location"}, true},
        // GTK 4.8 (xdg-desktop-portal-gnome 43): the widget, three levels down.
        {"GTK 4 widget", Role::Filler, "GtkFileChooserWidget",
         {"item.toggle-show-hidden", "item.rename", "item.visit", "item.copy-location", "item.open"}, true},
        {"GTK 4 widget, named", Role::Filler, "Files", {"item.copy-location", "item.add-shortcut"}, true},
        {"GTK 4 widget, no actions", Role::Panel, "GtkFileChooserWidget", {}, true},
        // Not marks: the dialog's own root carries the requester's title.
        {"GTK 4 dialog root", Role::Dialog, "Open File", {"window.close", "response.activate", "default.activate"},
         false},
        {"GTK 4 places", Role::Filler, "GtkPlacesSidebar", {"row.mount", "row.bookmark"}, false},
        {"title alone", Role::Frame, "File Chooser", {}, false},
        // GNOME's remote desktop dialog.
        {"consent frame", Role::Frame, "Remote desktop", {"window.close", "default.activate"}, false},
        {"window list", Role::List, "GtkListBox", {}, false},
        {"window item", Role::ListItem, "Untitled 1 - Mousepad", {}, false},
        {"remote switch", Role::CheckBox, "Allow remote interaction", {"toggle"}, false},
        {"share", Role::Button, "_Share Share", {"click"}, false},
        // KDE's remote control dialog.
        {"KDE dialog", Role::Dialog, "Remote control requested", {}, false},
        {"KDE share", Role::Button, "Share", {"Press", "SetFocus"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(marks_file_chooser(c.role, c.name, c.actions), c.chooser) << c.what;
}

TEST(ConsentDialogsTest, FileChooserShapes) {
    using R = std::vector<Role>;
    struct Case {
        const char* what;
        R children;
        bool chooser;
    };
    const Case cases[] = {
        // KDE's file dialog (KFileWidget, Qt 5.15): its widget's children.
        {"KDE file dialog",
         {Role::Label, Role::ComboBox, Role::Label, Role::ComboBox, Role::CheckBox, Role::SplitPane}, true},
        {"KDE, read so far", {Role::Label, Role::ComboBox, Role::Label, Role::ComboBox}, false},
        {"one combo box", {Role::ComboBox, Role::SplitPane}, false},
        // GNOME's remote desktop dialog and KDE's remote control dialog.
        {"GNOME consent", {Role::ScrollPane, Role::Panel}, false},
        {"GNOME consent list", {Role::Label, Role::List}, false},
        {"KDE consent", {Role::Label, Role::Button, Role::Button}, false},
        {"screenshot options", {Role::ComboBox, Role::SpinButton, Role::CheckBox, Role::ComboBox}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(children_mark_file_chooser(c.children), c.chooser) << c.what;
}

}  // namespace
}  // namespace linux_backend::consent
