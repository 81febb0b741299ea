/*
 * Serves the tray menu over D-Bus by translating kTrayMenu into GVariants on request. Hosts read
 * the tree through GetLayout or the property calls, which build their answers from layout and
 * item_properties. Clicks arrive through Event or EventGroup, are answered first and then go
 * through activate to the callback held in MenuState. Apart from that callback there is no state:
 * item ids are derived from positions in kTrayMenu, and the layout revision is constant.
 */
#include "platform/linux/dbus_menu.hpp"

#include "platform/linux/dbus_export.hpp"
#include "tray/tray_handlers.hpp"

namespace quoma {
namespace {

// GDBus checks incoming calls against this description before method_call runs, so the argument
// types here and the format strings used there must be changed together.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// Item ids: 0 is the root, kTrayMenu[i] is i + 1.
constexpr int kItemCount = static_cast<int>(kTrayMenu.size());

// Handed to GDBus as the untyped `data` pointer, which method_call casts back.
struct MenuState {
  std::function<void(std::string_view)> on_click;
};

// Leaves out the root, which has no entry in kTrayMenu and cannot be clicked.
bool valid_item(int id) { return id >= 1 && id <= kItemCount; }
bool known_item(int id) { return id == 0 || valid_item(id); }
// Requires valid_item(id): id 1 gives index 0, while the root's id 0 would index out of bounds.
const TrayMenuItem& menu_item(int id) { return kTrayMenu[static_cast<size_t>(id - 1)]; }

// Requires known_item(id). The result is a floating reference: a container it is added to takes it
// over, and any other user has to sink and release it.
GVariant* item_properties(int id) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    const TrayMenuItem& item = menu_item(id);
    // An entry with an empty id is a separator, and gets neither a label nor an enabled flag.
    if (item.id.empty()) {
      g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      // The temporary string supplies the terminating null that GLib needs and a string_view does
      // not promise.
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(std::string(item.label).c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    }
    g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

// Builds the node for `id` with its children as nested variants. Only the root has children, so
// the recursion is one level deep at most. Depth 0 leaves them out, depth 1 includes them, and a
// negative depth such as -1 means no limit, because it is not 0 at the root. For id 3 the result
// is kTrayMenu[2] with an empty child list.
GVariant* layout(int id, int depth) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (int i = 1; i <= kItemCount; ++i) g_variant_builder_add(&children, "v", layout(i, depth - 1));
  }
  // Passing the builder for "av" ends and clears it, so it needs no separate cleanup.
  return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
}

// Ignores the root, unknown ids, events other than "clicked", and separators, so the handler only
// ever sees a non-empty id.
void activate(MenuState* state, int id, const char* event) {
  if (!valid_item(id) || g_strcmp0(event, "clicked") != 0) return;
  const TrayMenuItem& item = menu_item(id);
  if (!item.id.empty()) state->on_click(item.id);
}

// Clicks are answered before they act: "quit" ends the process inside the handler.
void answer_now(GDBusConnection* bus, GDBusMethodInvocation* inv, GVariant* value) {
  g_dbus_method_invocation_return_value(inv, value);
  // Returning the value only queues the reply. The flush blocks until it is written out, so a
  // handler that ends the process cannot take the reply with it.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Each branch must answer `inv` exactly once, since returning a value or an error gives up
// ownership of it. A branch that forgot to would leave the host waiting until its call times out.
void method_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* state = static_cast<MenuState*>(data);
  std::string_view m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    // The null pointer skips the requested property names, so a host gets the full property set
    // whatever it asked for.
    g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
    if (!known_item(parent)) {
      g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error.UnknownId", "unknown id");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", 1u, layout(parent, depth)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    // Unknown ids are left out of the reply instead of failing the whole call.
    while (g_variant_iter_next(ids, "i", &id))
      if (known_item(id)) g_variant_builder_add(&b, "(i@a{sv})", id, item_properties(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
  } else if (m == "GetProperty") {
    gint32 id;
    const gchar* name;
    g_variant_get(params, "(i&s)", &id, &name);
    // An unknown id takes the same path as an unknown property name: both leave `value` null and
    // are answered with UnknownProperty.
    GVariant* props = known_item(id) ? item_properties(id) : nullptr;
    GVariant* value = props != nullptr ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    // The dictionary is still floating, so it is sunk first and then released. `value` has its own
    // reference and outlives it.
    if (props != nullptr) g_variant_unref(g_variant_ref_sink(props));
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error.UnknownProperty", name);
      return;
    }
    // The reply takes a reference of its own, so the one from the lookup is released afterwards.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id;
    const gchar* event;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // Event has no output arguments, hence the null value. The answer goes out even for ids or
    // events that activate then ignores.
    answer_now(bus, inv, nullptr);
    activate(state, id, event);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Clicks are collected here with their event names copied, so that none acts before the whole
    // group is answered. With ids 1 and 99 in a menu of fewer than 99 entries, 1 is queued and 99
    // is returned in idErrors.
    std::vector<std::pair<int, std::string>> todo;
    gint32 id;
    const gchar* event;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (valid_item(id)) todo.emplace_back(id, event);
      else g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(events);
    answer_now(bus, inv, g_variant_new("(ai)", &errors));
    for (auto& [i, e] : todo) activate(state, i, e.c_str());
  } else if (m == "AboutToShow") {
    // The menu does not change between openings, so a host never has to fetch it again.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                             g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// The names match the properties declared in kIntrospection; all values are constants, so `data`
// is not needed.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer) {
  std::string_view p = name;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace

Status export_dbus_menu(GDBusConnection* bus, std::function<void(std::string_view)> on_click) {
  static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
  auto* state = new MenuState{std::move(on_click)};  // lives as long as the export
  auto exported = export_dbus_object(bus, kMenuObjectPath, kIntrospection, &vtable, state, "导出托盘菜单失败");
  // After a failed registration GDBus holds no pointer to the state, so it is freed here. After a
  // successful one it must stay allocated, because method_call uses it for each click.
  if (!exported) delete state;
  return exported;
}

}  // namespace quoma
