// AT-SPI roles, interface sets, state sets and coordinate types, with the
// decoders of the values that arrive over the bus.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wire/result.h"

namespace linux_backend {

// The role, stored as its AT-SPI number (0 to 129).
enum class Role : uint8_t {
    Invalid, AcceleratorLabel, Alert, Animation, Arrow, Calendar, Canvas, CheckBox,
    CheckMenuItem, ColorChooser, ColumnHeader, ComboBox, DateEditor, DesktopIcon, DesktopFrame,
    Dial, Dialog, DirectoryPane, DrawingArea, FileChooser, Filler, FocusTraversable, FontChooser,
    Frame, GlassPane, HTMLContainer, Icon, Image, InternalFrame, Label, LayeredPane, List,
    ListItem, Menu, MenuBar, MenuItem, OptionPane, PageTab, PageTabList, Panel, PasswordText,
    PopupMenu, ProgressBar, Button, RadioButton, RadioMenuItem, RootPane, RowHeader, ScrollBar,
    ScrollPane, Separator, Slider, SpinButton, SplitPane, StatusBar, Table, TableCell,
    TableColumnHeader, TableRowHeader, TearoffMenuItem, Terminal, Text, ToggleButton, ToolBar,
    ToolTip, Tree, TreeTable, Unknown, Viewport, Window, Extended, Header, Footer, Paragraph,
    Ruler, Application, Autocomplete, Editbar, Embedded, Entry, CHART, Caption, DocumentFrame,
    Heading, Page, Section, RedundantObject, Form, Link, InputMethodWindow, TableRow, TreeItem,
    DocumentSpreadsheet, DocumentPresentation, DocumentText, DocumentWeb, DocumentEmail, Comment,
    ListBox, Grouping, ImageMap, Notification, InfoBar, LevelBar, TitleBar, BlockQuote, Audio,
    Video, Definition, Article, Landmark, Log, Marquee, Math, Rating, Timer, Static,
    MathFraction, MathRoot, Subscript, Superscript, DescriptionList, DescriptionTerm,
    DescriptionValue, Footnote, ContentDeletion, ContentInsertion, Mark, Suggestion,
    PushButtonMenu,
};

inline constexpr size_t kRoleCount = 130;

// The roles' own variant names, by number.
extern const std::array<std::string_view, kRoleCount> kRoleNames;

// Interface bits.
enum class Interface : uint8_t {
    Accessible, Action, Application, Cache, Collection, Component, Document,
    DeviceEventController, DeviceEventListener, EditableText, Hyperlink, Hypertext, Image,
    Registry, Selection, Socket, Table, TableCell, Text, Value,
};

inline constexpr size_t kInterfaceCount = 20;
extern const std::array<std::string_view, kInterfaceCount> kInterfaceNames;

struct InterfaceSet {
    uint32_t bits = 0;
    bool has(Interface i) const { return (bits >> static_cast<unsigned>(i)) & 1u; }
    void add(Interface i) { bits |= 1u << static_cast<unsigned>(i); }
    bool operator==(const InterfaceSet&) const = default;
};

// State numbers the backend tests.
enum class State : uint8_t {
    Active = 1,
    Checked = 4,
    Editable = 7,
    Enabled = 8,
    Expandable = 9,
    Expanded = 10,
    Focusable = 11,
    Focused = 12,
    Horizontal = 14,
    Iconified = 15,
    Multiselectable = 18,
    Selectable = 22,
    Selected = 23,
    Sensitive = 24,
    Showing = 25,
    Transient = 28,
    Vertical = 29,
    Visible = 30,
    ManagesDescendants = 31,
    Indeterminate = 32,
    SelectableText = 38,
    Checkable = 41,
    ReadOnly = 43,
};

struct StateSet {
    uint64_t bits = 0;
    bool has(State s) const { return (bits >> static_cast<unsigned>(s)) & 1u; }
    bool operator==(const StateSet&) const = default;
};

inline constexpr uint64_t state_bit(State s) { return uint64_t{1} << static_cast<unsigned>(s); }

enum class CoordType : uint32_t { Screen = 0, Window = 1, Parent = 2 };

// Each decoder gives the value or the decoder's message.
wire::Result<Role> decode_role_index(uint32_t number);
wire::Result<Role> decode_role_name(std::string_view name);
wire::Result<Interface> decode_interface_name(std::string_view name);
wire::Result<Interface> decode_interface_index(uint32_t number);
// The reply of GetInterfaces; one unknown name fails the whole set.
wire::Result<InterfaceSet> decode_interface_set(std::span<const std::string> names);
// The reply of GetState: exactly two words.
wire::Result<StateSet> decode_state_set(std::span<const uint32_t> words);

uint32_t encode_coord_type(CoordType t);
std::string_view coord_type_name(CoordType t);

}  // namespace linux_backend
