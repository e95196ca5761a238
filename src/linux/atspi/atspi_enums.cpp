// AT-SPI enumerations and their decoders.
#include "linux/atspi/atspi_enums.h"

#include "wire/decode_support.h"

namespace linux_backend {

const std::array<std::string_view, kRoleCount> kRoleNames = {
    "Invalid", "AcceleratorLabel", "Alert", "Animation", "Arrow", "Calendar", "Canvas",
    "CheckBox", "CheckMenuItem", "ColorChooser", "ColumnHeader", "ComboBox", "DateEditor",
    "DesktopIcon", "DesktopFrame", "Dial", "Dialog", "DirectoryPane", "DrawingArea",
    "FileChooser", "Filler", "FocusTraversable", "FontChooser", "Frame", "GlassPane",
    "HTMLContainer", "Icon", "Image", "InternalFrame", "Label", "LayeredPane", "List",
    "ListItem", "Menu", "MenuBar", "MenuItem", "OptionPane", "PageTab", "PageTabList", "Panel",
    "PasswordText", "PopupMenu", "ProgressBar", "Button", "RadioButton", "RadioMenuItem",
    "RootPane", "RowHeader", "ScrollBar", "ScrollPane", "Separator", "Slider", "SpinButton",
    "SplitPane", "StatusBar", "Table", "TableCell", "TableColumnHeader", "TableRowHeader",
    "TearoffMenuItem", "Terminal", "Text", "ToggleButton", "ToolBar", "ToolTip", "Tree",
    "TreeTable", "Unknown", "Viewport", "Window", "Extended", "Header", "Footer", "Paragraph",
    "Ruler", "Application", "Autocomplete", "Editbar", "Embedded", "Entry", "CHART", "Caption",
    "DocumentFrame", "Heading", "Page", "Section", "RedundantObject", "Form", "Link",
    "InputMethodWindow", "TableRow", "TreeItem", "DocumentSpreadsheet", "DocumentPresentation",
    "DocumentText", "DocumentWeb", "DocumentEmail", "Comment", "ListBox", "Grouping", "ImageMap",
    "Notification", "InfoBar", "LevelBar", "TitleBar", "BlockQuote", "Audio", "Video",
    "Definition", "Article", "Landmark", "Log", "Marquee", "Math", "Rating", "Timer", "Static",
    "MathFraction", "MathRoot", "Subscript", "Superscript", "DescriptionList", "DescriptionTerm",
    "DescriptionValue", "Footnote", "ContentDeletion", "ContentInsertion", "Mark", "Suggestion",
    "PushButtonMenu",
};

const std::array<std::string_view, kInterfaceCount> kInterfaceNames = {
    "org.a11y.atspi.Accessible",  "org.a11y.atspi.Action",
    "org.a11y.atspi.Application", "org.a11y.atspi.Cache",
    "org.a11y.atspi.Collection",  "org.a11y.atspi.Component",
    "org.a11y.atspi.Document",    "org.a11y.atspi.DeviceEventController",
    "org.a11y.atspi.DeviceEventListener", "org.a11y.atspi.EditableText",
    "org.a11y.atspi.Hyperlink",   "org.a11y.atspi.Hypertext",
    "org.a11y.atspi.Image",       "org.a11y.atspi.Registry",
    "org.a11y.atspi.Selection",   "org.a11y.atspi.Socket",
    "org.a11y.atspi.Table",       "org.a11y.atspi.TableCell",
    "org.a11y.atspi.Text",        "org.a11y.atspi.Value",
};

namespace {

std::string invalid_index(uint32_t number, size_t count) {
    return "invalid value: integer `" + std::to_string(number) +
           "`, expected variant index 0 <= i < " + std::to_string(count);
}

}  // namespace

wire::Result<Role> decode_role_index(uint32_t number) {
    if (number >= kRoleCount) return wire::err(invalid_index(number, kRoleCount));
    return static_cast<Role>(number);
}

wire::Result<Role> decode_role_name(std::string_view name) {
    for (size_t i = 0; i < kRoleCount; ++i) {
        if (kRoleNames[i] == name) return static_cast<Role>(i);
    }
    return wire::err(wire::decode::unknown_variant(name, kRoleNames));
}

wire::Result<Interface> decode_interface_name(std::string_view name) {
    for (size_t i = 0; i < kInterfaceCount; ++i) {
        if (kInterfaceNames[i] == name) return static_cast<Interface>(i);
    }
    return wire::err(wire::decode::unknown_variant(name, kInterfaceNames));
}

wire::Result<Interface> decode_interface_index(uint32_t number) {
    if (number >= kInterfaceCount) return wire::err(invalid_index(number, kInterfaceCount));
    return static_cast<Interface>(number);
}

wire::Result<InterfaceSet> decode_interface_set(std::span<const std::string> names) {
    InterfaceSet set;
    for (const std::string& name : names) {
        wire::Result<Interface> i = decode_interface_name(name);
        if (!i) return wire::err(std::move(i).error());
        set.add(*i);
    }
    return set;
}

wire::Result<StateSet> decode_state_set(std::span<const uint32_t> words) {
    if (words.size() != 2) {
        return wire::err("invalid length " + std::to_string(words.size()) + ", expected array of size 2");
    }
    if (words[1] > 4095) return wire::err(std::string("invalid state"));
    return StateSet{uint64_t{words[0]} | (uint64_t{words[1]} << 32)};
}

uint32_t encode_coord_type(CoordType t) { return static_cast<uint32_t>(t); }

std::string_view coord_type_name(CoordType t) {
    switch (t) {
        case CoordType::Screen: return "Screen";
        case CoordType::Window: return "Window";
        case CoordType::Parent: return "Parent";
    }
    return "Screen";
}

}  // namespace linux_backend
