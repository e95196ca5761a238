// Node entries and the host's role names.
#include "linux/atspi/node_entry.h"

#include <cmath>

#include "linux/atspi/atspi_texts.h"
#include "linux/atspi/refs.h"
#include "wire/utf8.h"

namespace linux_backend {
namespace {

// AT-SPI's own role names, by number.
constexpr std::string_view kAtspiRoleNames[kRoleCount] = {
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar", "canvas",
    "check box", "check menu item", "color chooser", "column header", "combo box",
    "date editor", "desktop icon", "desktop frame", "dial", "dialog", "directory pane",
    "drawing area", "file chooser", "filler", "focus traversable", "font chooser", "frame",
    "glass pane", "html container", "icon", "image", "internal frame", "label",
    "layered pane", "list", "list item", "menu", "menu bar", "menu item", "option pane",
    "page tab", "page tab list", "panel", "password text", "popup menu", "progress bar",
    "button", "radio button", "radio menu item", "root pane", "row header", "scroll bar",
    "scroll pane", "separator", "slider", "spin button", "split pane", "status bar", "table",
    "table cell", "table column header", "table row header", "tearoff menu item", "terminal",
    "text", "toggle button", "tool bar", "tool tip", "tree", "tree table", "unknown",
    "viewport", "window", "extended", "header", "footer", "paragraph", "ruler", "application",
    "autocomplete", "editbar", "embedded", "entry", "chart", "caption", "document frame",
    "heading", "page", "section", "redundant object", "form", "link", "input method window",
    "table row", "tree item", "document spreadsheet", "document presentation",
    "document text", "document web", "document email", "comment", "list box", "grouping",
    "image map", "notification", "info bar", "level bar", "title bar", "block quote", "audio",
    "video", "definition", "article", "landmark", "log", "marquee", "math", "rating", "timer",
    "static", "math fraction", "math root", "subscript", "superscript", "description list",
    "description term", "description value", "footnote", "content deletion",
    "content insertion", "mark", "suggestion", "push button menu",
};

// The host's names for the roles it knows; the rest are "atspi_..." names.
std::string_view mapped_role_name(Role r) {
    switch (r) {
        case Role::Button: case Role::ToggleButton: case Role::PushButtonMenu: return "button";
        case Role::Calendar: return "calendar";
        case Role::CheckBox: return "check_box";
        case Role::ComboBox: case Role::Autocomplete: return "combo_box";
        case Role::Canvas: case Role::DrawingArea: return "custom";
        case Role::TableCell: case Role::TableRow: return "data_item";
        case Role::HTMLContainer: case Role::Terminal: case Role::DocumentFrame: case Role::Page:
        case Role::DocumentSpreadsheet: case Role::DocumentPresentation: case Role::DocumentText:
        case Role::DocumentWeb: case Role::DocumentEmail: return "document";
        case Role::PasswordText: case Role::Text: case Role::Entry: return "edit";
        case Role::Filler: case Role::Header: case Role::Footer: case Role::Embedded:
        case Role::Section: case Role::Form: case Role::Grouping: case Role::BlockQuote:
        case Role::Article: case Role::Landmark: return "group";
        case Role::ColumnHeader: case Role::RowHeader: case Role::TableColumnHeader:
        case Role::TableRowHeader: return "header_item";
        case Role::Link: return "hyperlink";
        case Role::Icon: case Role::Image: case Role::ImageMap: return "image";
        case Role::List: case Role::ListBox: return "list";
        case Role::ListItem: return "list_item";
        case Role::Menu: case Role::PopupMenu: return "menu";
        case Role::MenuBar: return "menu_bar";
        case Role::CheckMenuItem: case Role::MenuItem: case Role::RadioMenuItem:
        case Role::TearoffMenuItem: return "menu_item";
        case Role::DirectoryPane: case Role::GlassPane: case Role::LayeredPane:
        case Role::OptionPane: case Role::Panel: case Role::RootPane: case Role::ScrollPane:
        case Role::SplitPane: case Role::Viewport: return "pane";
        case Role::ProgressBar: case Role::LevelBar: return "progress_bar";
        case Role::RadioButton: return "radio_button";
        case Role::ScrollBar: return "scroll_bar";
        case Role::Separator: return "separator";
        case Role::Dial: case Role::Slider: return "slider";
        case Role::SpinButton: return "spinner";
        case Role::StatusBar: return "status_bar";
        case Role::PageTabList: return "tab";
        case Role::PageTab: return "tab_item";
        case Role::Table: return "table";
        case Role::Label: case Role::Paragraph: case Role::Caption: case Role::Heading:
        case Role::Static: return "text";
        case Role::TitleBar: return "title_bar";
        case Role::ToolBar: case Role::Editbar: return "tool_bar";
        case Role::ToolTip: return "tool_tip";
        case Role::Tree: case Role::TreeTable: return "tree";
        case Role::TreeItem: return "tree_item";
        case Role::Alert: case Role::ColorChooser: case Role::Dialog: case Role::FileChooser:
        case Role::FontChooser: case Role::Frame: case Role::InternalFrame: case Role::Window:
            return "window";
        default: return "";
    }
}

wire::ActionInfo unavailable(std::string_view name, std::string_view reason) {
    return wire::ActionInfo{std::string(name), {}, std::string(reason)};
}

bool is_radio(Role r) { return r == Role::RadioButton || r == Role::RadioMenuItem; }

}  // namespace

std::string role_name(Role role) {
    std::string_view mapped = mapped_role_name(role);
    if (!mapped.empty()) return std::string(mapped);
    std::string name = "atspi_";
    for (char c : kAtspiRoleNames[static_cast<size_t>(role)]) name += (c == ' ' || c == '-') ? '_' : c;
    return name;
}

wire::ActionInfo background_action(std::string_view name) {
    return wire::ActionInfo{std::string(name), {"background"}, std::nullopt};
}

wire::ActionInfo foreground_action(std::string_view name) {
    return wire::ActionInfo{std::string(name), {"foreground"}, std::nullopt};
}

std::vector<wire::ActionInfo> background_actions(const NodeProps& p, ParentFlags parent) {
    std::vector<wire::ActionInfo> out;
    DefaultActionKind kind = default_action_kind(p).kind;
    if (p.interfaces.has(Interface::EditableText)) {
        if (p.state.has(State::Editable) && !p.state.has(State::ReadOnly)) {
            out.push_back(background_action("set_value"));
        } else {
            out.push_back(unavailable("set_value", texts::kReadOnly));
        }
    }
    if (kind == DefaultActionKind::Invoke) out.push_back(background_action("invoke"));
    if (p.interfaces.has(Interface::Value)) {
        if (p.state.has(State::ReadOnly) || p.role == Role::ProgressBar || p.role == Role::LevelBar) {
            out.push_back(unavailable("set_range_value", texts::kReadOnly));
        } else {
            out.push_back(background_action("set_range_value"));
        }
    }
    if (kind == DefaultActionKind::Toggle) out.push_back(background_action("set_toggle"));
    if (kind == DefaultActionKind::Expand) {
        out.push_back(background_action("expand"));
        out.push_back(background_action("collapse"));
    }
    bool multi = (parent & kParentMultiselectable) != 0 || p.state.has(State::Multiselectable);
    if (selectable_through_parent(p, parent)) {
        out.push_back(background_action("select"));
        if (multi) {
            out.push_back(background_action("add_to_selection"));
            out.push_back(background_action("remove_from_selection"));
        }
    } else if (kind == DefaultActionKind::Select) {
        out.push_back(background_action("select"));
    }
    if (auto bar = scroll_bar_info(p)) {
        if (bar->range.maximum > bar->range.minimum) {
            out.push_back(background_action("scroll"));
        } else {
            out.push_back(unavailable("scroll", texts::kNotScrollable));
        }
    }
    if (p.interfaces.has(Interface::Text) &&
        (p.interfaces.has(Interface::EditableText) || p.state.has(State::SelectableText))) {
        out.push_back(background_action("select_text"));
    }
    return out;
}

wire::NodeEntry build_node_entry(const NodeProps& p, ParentFlags parent,
                                  const std::vector<uint64_t>& path, std::string_view key,
                                  WalkFlags flags) {
    wire::NodeEntry e;
    const bool include_value = (flags & kWalkIncludeValue) != 0;
    const bool include_state = (flags & kWalkIncludeState) != 0;
    const bool is_root = path.empty();
    if (include_value) {
        if (p.interfaces.has(Interface::EditableText)) {
            e.value = p.text;
        } else if (p.text) {
            std::string_view trimmed = wire::trim_unicode_white_space(*p.text);
            if (!trimmed.empty() && trimmed != wire::trim_unicode_white_space(p.name)) e.value = p.text;
        }
    }
    if (include_state && p.value_range) {
        const ValueRange& v = *p.value_range;
        if (std::isfinite(v.current) && std::isfinite(v.minimum) && std::isfinite(v.maximum)) {
            wire::RangeInfo r{v.current, v.minimum, v.maximum, std::nullopt, std::nullopt};
            if (v.increment > 0 && std::isfinite(v.increment)) r.small_change = v.increment;
            e.range = r;
        }
    }
    std::optional<ScrollBarInfo> bar = scroll_bar_info(p);
    if (include_state && bar) {
        wire::ScrollInfo s;
        const ValueRange& v = bar->range;
        if (v.minimum < v.maximum) {
            double percent = (v.current - v.minimum) / (v.maximum - v.minimum) * 100.0;
            (bar->vertical ? s.vertical : s.horizontal) = percent;
        }
        e.scroll = s;
    }
    e.ref = ref_text(path, ref_check(p), key);
    e.role = role_name(p.role);
    e.name = p.name;
    e.automation_id = p.accessible_id;
    e.enabled = p.state.has(State::Enabled) || p.state.has(State::Sensitive);
    e.offscreen = !p.state.has(State::Showing);
    if (flags & kWalkRects) e.rect = p.rect;
    e.actions = background_actions(p, parent);
    if (flags & kWalkForeground) {
        if (p.state.has(State::Showing) && (flags & kWalkPointer) && p.rect) {
            for (std::string_view n : {"click", "hover", "drag", "wheel"}) e.actions.push_back(foreground_action(n));
            if (expands_by_expander_click(p, parent)) {
                e.actions.push_back(foreground_action("expand"));
                e.actions.push_back(foreground_action("collapse"));
            }
        }
        if (p.state.has(State::Focused) || is_root) {
            for (std::string_view n : {"type_text", "press_key"}) e.actions.push_back(foreground_action(n));
        }
        if (is_root && (flags & kWalkWindow)) {
            for (std::string_view n : {"activate", "set_window_state", "close_window", "move_window", "resize_window"}) {
                e.actions.push_back(foreground_action(n));
            }
        }
        e.focused = p.state.has(State::Focused);
    }
    DefaultActionKind kind = default_action_kind(p).kind;
    if (include_state) {
        if (kind == DefaultActionKind::Toggle) {
            e.toggle = p.state.has(State::Indeterminate) ? "indeterminate"
                       : p.state.has(State::Checked)     ? "on"
                                                         : "off";
        }
        if (p.state.has(State::Expandable)) e.expand = p.state.has(State::Expanded) ? "expanded" : "collapsed";
        if (is_radio(p.role)) {
            e.selected = p.state.has(State::Checked);
        } else if (p.state.has(State::Selectable)) {
            e.selected = p.state.has(State::Selected);
        }
    }
    e.text = p.interfaces.has(Interface::Text);
    return e;
}

}  // namespace linux_backend
