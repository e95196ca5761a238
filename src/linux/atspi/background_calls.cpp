// The blocking bodies of background actions.
#include "linux/atspi/background_calls.h"

#include "linux/atspi/atspi_texts.h"

namespace linux_backend {
namespace {

backend::CallResult failed(std::string_view step, BusError e) {
    return wire::err(provider_error_text(provider_error_from_dbus(step, std::move(e))));
}

}  // namespace

backend::CallResult check_bool_reply(std::string_view method, BusResult<bool> reply) {
    if (!reply) return failed(method, std::move(reply).error());
    if (!*reply) return wire::err(texts::declined(method));
    return wire::Unit{};
}

backend::ActionCall set_current_value_call(Proxy value, double v) {
    return [value = std::move(value), v]() -> backend::CallResult {
        BusStatus s = set_current_value(value, v);
        if (!s) return failed("设置 CurrentValue", std::move(s).error());
        return wire::Unit{};
    };
}

backend::ActionCall set_text_contents_call(Proxy editable_text, std::string text) {
    return [p = std::move(editable_text), text = std::move(text)] {
        return check_bool_reply("SetTextContents", set_text_contents(p, text));
    };
}

backend::ActionCall select_child_call(Proxy selection, int32_t index, bool select) {
    return [p = std::move(selection), index, select] {
        return select ? check_bool_reply("SelectChild", select_child(p, index))
                      : check_bool_reply("DeselectChild", deselect_child(p, index));
    };
}

backend::ActionCall select_only_child_call(Proxy selection, int32_t index) {
    return [p = std::move(selection), index]() -> backend::CallResult {
        BusResult<int32_t> count = n_selected_children(p);
        if (!count) return failed("读取选中项数", std::move(count).error());
        bool already = false;
        if (*count == 1) {
            BusResult<bool> selected = is_child_selected(p, index);
            if (!selected) return failed("读取选中状态", std::move(selected).error());
            already = *selected;
        }
        if (*count > 0 && !already) {
            backend::CallResult cleared = check_bool_reply("ClearSelection", clear_selection(p));
            if (!cleared) return cleared;
        }
        return check_bool_reply("SelectChild", select_child(p, index));
    };
}

backend::ActionCall select_text_call(Proxy text, int32_t start, int32_t end) {
    return [p = std::move(text), start, end]() -> backend::CallResult {
        BusResult<int32_t> count = get_n_selections(p);
        if (!count) return failed("读取选区数量", std::move(count).error());
        if (*count > 0) return check_bool_reply("SetSelection", set_selection(p, 0, start, end));
        return check_bool_reply("AddSelection", add_selection(p, start, end));
    };
}

backend::ActionCall do_action_call(Proxy action, int32_t index) {
    return [p = std::move(action), index] { return check_bool_reply("DoAction", do_action(p, index)); };
}

backend::ActionCall grab_focus_call(Proxy component) {
    return [p = std::move(component)] {
        return check_bool_reply("GrabFocus", p.conn->call<bool>(p.method("GrabFocus")));
    };
}

}  // namespace linux_backend
