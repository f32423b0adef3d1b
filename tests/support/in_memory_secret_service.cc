/*
 * Serves a small in-memory Secret Service on a D-Bus connection it is given. One object sits
 * behind the service path, two collection paths, and a path for each session and item, and GDBus
 * hands it calls and property reads that it answers from a list of items. Create registers the
 * fixed paths, while sessions and items register and unregister their own paths as they come and
 * go. A CreateItem call is either answered at once or queued until Release starts a timer whose
 * expiry answers the queue. Each change to the items rewrites the dump file, if one is named,
 * before the caller gets its reply.
 */
#include "tests/support/in_memory_secret_service.h"

#include <cstdio>
#include <exception>
#include <map>
#include <sstream>
#include <vector>

#include "platform/atomic_file.h"
#include "tests/support/glib_owners.h"

namespace velmora::testing {
namespace {

constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kCollectionPath[] = "/org/freedesktop/secrets/collection/login";
// libsecret writes to the default collection through its alias path.
constexpr char kDefaultAliasPath[] = "/org/freedesktop/secrets/aliases/default";
// Object paths cannot be empty, so "/" stands for "none": no prompt to show in most replies, and
// no such collection in ReadAlias.
constexpr char kNoPrompt[] = "/";
// CreateItem receives its properties as a dictionary keyed by these full names, interface
// included, unlike the short names that OnGetProperty is given.
constexpr char kLabelProperty[] = "org.freedesktop.Secret.Item.Label";
constexpr char kAttributesProperty[] = "org.freedesktop.Secret.Item.Attributes";

// Parsed once per Objects and used twice: GDBus registers objects from it and checks argument
// types against it before OnMethodCall runs, and KnownCall looks methods up in it. A new method
// needs an entry here as well as a branch in OnMethodCall.
constexpr char kIntrospection[] = R"(
<node>
  <interface name='org.freedesktop.Secret.Service'>
    <method name='OpenSession'>
      <arg type='s' direction='in'/><arg type='v' direction='in'/>
      <arg type='v' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='SearchItems'>
      <arg type='a{ss}' direction='in'/>
      <arg type='ao' direction='out'/><arg type='ao' direction='out'/>
    </method>
    <method name='Unlock'>
      <arg type='ao' direction='in'/>
      <arg type='ao' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='GetSecrets'>
      <arg type='ao' direction='in'/><arg type='o' direction='in'/>
      <arg type='a{o(oayays)}' direction='out'/>
    </method>
    <method name='ReadAlias'>
      <arg type='s' direction='in'/><arg type='o' direction='out'/>
    </method>
    <property name='Collections' type='ao' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Collection'>
    <method name='CreateItem'>
      <arg type='a{sv}' direction='in'/><arg type='(oayays)' direction='in'/><arg type='b' direction='in'/>
      <arg type='o' direction='out'/><arg type='o' direction='out'/>
    </method>
    <property name='Items' type='ao' access='read'/>
    <property name='Label' type='s' access='read'/>
    <property name='Locked' type='b' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Item'>
    <method name='Delete'><arg type='o' direction='out'/></method>
    <property name='Attributes' type='a{ss}' access='read'/>
    <property name='Label' type='s' access='read'/>
    <property name='Locked' type='b' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Session'>
    <method name='Close'/>
  </interface>
</node>)";

using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, FreeWith<g_dbus_node_info_unref>>;
using VariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;

// One stored password. The path is its identity on the bus, and registration is the GDBus id that
// must be unregistered before the item is dropped.
struct Item {
  std::string path;
  std::map<std::string, std::string> attributes;
  std::string label;
  std::string secret;
  std::string content_type;
  guint registration = 0;
};

// The length comes from the array, so NUL bytes inside a secret survive. An empty array may yield
// a null pointer, which std::string must not be given.
std::string Bytes(GVariant* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return std::string(data != nullptr ? data : "", size);
}

// Copies the bytes into a floating variant, which the builder or tuple it is added to takes over,
// so callers don't unref it.
GVariant* NewBytes(const std::string& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// The builder is given its type up front because an empty list has no element to infer it from.
// The result is floating, as in NewBytes.
GVariant* NewPaths(const std::vector<std::string>& paths) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_OBJECT_PATH_ARRAY);
  for (const std::string& path : paths) g_variant_builder_add(&builder, "o", path.c_str());
  return g_variant_builder_end(&builder);
}

// Expects an a{ss} dictionary. Should a key come twice, the last value wins. The sorted map makes
// two attribute sets comparable with == whatever order they were sent in.
std::map<std::string, std::string> StringMap(GVariant* dictionary) {
  std::map<std::string, std::string> map;
  GVariantIter iter;
  g_variant_iter_init(&iter, dictionary);
  const char* name = nullptr;
  const char* value = nullptr;
  while (g_variant_iter_next(&iter, "{&s&s}", &name, &value)) map[name] = value;
  // The names and values read with "&s" point into the dictionary, but the map holds copies and
  // may outlive it.
  return map;
}

// GDBus answers the standard interfaces itself from the introspection data.
bool KnownCall(GDBusNodeInfo* node, const char* interface, const char* member) {
  // D-Bus lets a method call leave out its interface, and std::string cannot be built from a null
  // pointer.
  if (interface == nullptr || member == nullptr) return false;
  const std::string name = interface;
  if (name == "org.freedesktop.DBus.Properties" || name == "org.freedesktop.DBus.Introspectable" ||
      name == "org.freedesktop.DBus.Peer") {
    return true;
  }
  // An interface or method that the XML above does not declare counts as unknown.
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, interface);
  return info != nullptr && g_dbus_interface_info_lookup_method(info, member) != nullptr;
}

// Runs on GDBus's own thread and only looks: what libsecret asks for that
// this service lacks shows on stderr.
GDBusMessage* NameUnknownCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                               gpointer node) {
  // The filter sees both directions, so replies, signals and this service's own outgoing calls
  // have to be ruled out first.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      !KnownCall(static_cast<GDBusNodeInfo*>(node), g_dbus_message_get_interface(message),
                 g_dbus_message_get_member(message))) {
    std::fprintf(stderr, "unknown call %s.%s on %s from %s\n",
                 g_dbus_message_get_interface(message), g_dbus_message_get_member(message),
                 g_dbus_message_get_path(message), g_dbus_message_get_sender(message));
  }
  // Handing the message back lets it continue to normal dispatch; returning null would swallow it.
  return message;
}

// The user data behind all the registered paths. Method, property and timer callbacks run in the
// main loop's thread, so the members need no lock; the filter, on its own thread, is therefore
// given the parsed XML and not this object.
class Objects final : public InMemorySecretService {
 public:
  Objects(GDBusConnection* connection, SecretServiceOptions options)
      : connection_(connection),
        node_(g_dbus_node_info_new_for_xml(kIntrospection, nullptr)),
        options_(std::move(options)) {
    // The filter runs on GDBus's own thread and may outlast its removal:
    // it holds a reference of its own.
    filter_ = g_dbus_connection_add_filter(
        connection_, NameUnknownCalls, g_dbus_node_info_ref(node_.get()),
        +[](gpointer node) { g_dbus_node_info_unref(static_cast<GDBusNodeInfo*>(node)); });
  }

  // Writes still held are refused here, since dropping them would leave their callers waiting for
  // a reply. The objects are then unregistered, because GDBus holds a bare pointer to this one.
  ~Objects() override {
    g_dbus_connection_remove_filter(connection_, filter_);
    for (GDBusMethodInvocation* held : held_) {
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed",
                                                 "the Secret Service is ending");
    }
    // Replies are only queued by the calls above. Without the flush the process could exit before
    // they reach the bus.
    if (!held_.empty()) g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    for (const auto& item : items_)
      g_dbus_connection_unregister_object(connection_, item->registration);
    for (const auto& [path, id] : sessions_) g_dbus_connection_unregister_object(connection_, id);
    for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
  }
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;

  // Stops at the first path that fails. Those already registered are in registrations_, so the
  // destructor takes them back when Create drops the object.
  bool Register(std::string* why) {
    for (const auto& [path, interface] :
         {std::pair{kServicePath, "org.freedesktop.Secret.Service"},
          std::pair{kCollectionPath, "org.freedesktop.Secret.Collection"},
          std::pair{kDefaultAliasPath, "org.freedesktop.Secret.Collection"}}) {
      const guint id = RegisterObject(path, interface, why);
      if (id == 0) return false;
      registrations_.push_back(id);
    }
    // Writes the file while there are no items, so a reader finds an empty list and not a leftover
    // from an earlier run.
    Dump();
    return true;
  }

  // Only the first call counts; a second neither restarts the delay nor starts another timer. With
  // a delay of 200 ms and a release at 1000, a write arriving at 1100 is still held and gets its
  // answer with the others at about 1200, while one arriving at 1300 is answered at once.
  void Release() override {
    if (releasing_) return;
    releasing_ = true;
    release_timer_.Reset(g_timeout_add(options_.release_delay_ms, &Objects::OnReleaseDue, this));
  }

 private:
  // The empty third slot is the property setter, which is not needed as the XML declares each
  // property read-only.
  static const GDBusInterfaceVTable* VTable() {
    static const GDBusInterfaceVTable vtable = {
        &Objects::OnMethodCall, &Objects::OnGetProperty, nullptr, {}};
    return &vtable;
  }

  // Returns the registration id, or 0 with the reason in why. The caller must keep the id, as it
  // is the sole means of unregistering the path before this object goes.
  guint RegisterObject(const std::string& path, const char* interface, std::string* why) {
    GError* error = nullptr;
    const guint id = g_dbus_connection_register_object(
        connection_, path.c_str(), g_dbus_node_info_lookup_interface(node_.get(), interface),
        VTable(), this, nullptr, &error);
    if (id == 0 && why != nullptr)
      *why = error != nullptr ? error->message : "cannot register " + path;
    g_clear_error(&error);
    return id;
  }

  static gboolean OnReleaseDue(gpointer self_pointer) {
    auto* self = static_cast<Objects*>(self_pointer);
    // Returning G_SOURCE_REMOVE below ends the source, so its id must be forgotten first, or
    // release_timer_ would later try to remove a source that no longer exists.
    self->release_timer_.Forget();
    self->released_ = true;
    // In arrival order, each caller's presence judged as its write is answered.
    std::vector<GDBusMethodInvocation*> held;
    // The swap empties the queue before anything is answered, so the destructor cannot answer the
    // same invocation a second time.
    held.swap(self->held_);
    for (GDBusMethodInvocation* invocation : held) self->AnswerCreateItem(invocation, true);
    return G_SOURCE_REMOVE;
  }

  // Picks the handler by full interface and method name. Each path through here must either answer
  // the invocation or store it in held_, as answering is also what gives up its reference.
  static void OnMethodCall(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<Objects*>(self_pointer);
    const std::string call = std::string(interface) + "." + method;
    if (call == "org.freedesktop.Secret.Service.OpenSession")
      return self->OpenSession(parameters, invocation);
    if (call == "org.freedesktop.Secret.Service.ReadAlias")
      return self->ReadAlias(parameters, invocation);
    if (call == "org.freedesktop.Secret.Service.SearchItems")
      return self->SearchItems(parameters, invocation);
    if (call == "org.freedesktop.Secret.Service.Unlock") {
      // Nothing is ever locked: every object asked for is unlocked already.
      const VariantPtr objects(g_variant_get_child_value(parameters, 0));
      // The child value is not floating, so the tuple takes a reference of its own and VariantPtr
      // still releases ours.
      return g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ao@o)", objects.get(), g_variant_new_object_path(kNoPrompt)));
    }
    if (call == "org.freedesktop.Secret.Service.GetSecrets")
      return self->GetSecrets(parameters, invocation);
    if (call == "org.freedesktop.Secret.Collection.CreateItem") {
      // A write answered at once needs no check that its caller is still there, hence false.
      if (!self->options_.hold_writes || self->released_)
        return self->AnswerCreateItem(invocation, false);
      std::fprintf(stderr, "holding CreateItem from %s\n", sender);
      std::fflush(stderr);
      // Keeping the pointer keeps the call open: the invocation, with its parameters and sender,
      // lives until a return function is called on it.
      self->held_.push_back(invocation);
      return;
    }
    if (call == "org.freedesktop.Secret.Item.Delete") return self->DeleteItem(path, invocation);
    if (call == "org.freedesktop.Secret.Session.Close") {
      // This call could only arrive on a registered session path, so the lookup finds an existing
      // id. The path string belongs to the invocation and outlasts the unregistering.
      g_dbus_connection_unregister_object(self->connection_, self->sessions_[path]);
      self->sessions_.erase(path);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // Reached by a method that the XML declares but no branch above handles.
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", call.c_str());
  }

  // GDBus expects either a value or a set error. Both collection paths get the same answers, since
  // the path is looked at only for items.
  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar* path,
                                 const gchar* interface, const gchar* property, GError** error,
                                 gpointer self_pointer) {
    auto* self = static_cast<Objects*>(self_pointer);
    const std::string name = property;
    if (std::string(interface) == "org.freedesktop.Secret.Service" && name == "Collections") {
      return NewPaths({kCollectionPath});
    }
    if (std::string(interface) == "org.freedesktop.Secret.Collection") {
      // An empty set of wanted attributes matches each item, so this lists them all.
      if (name == "Items") return NewPaths(self->ItemPaths({}));
      if (name == "Label") return g_variant_new_string("Login");
      if (name == "Locked") return g_variant_new_boolean(FALSE);
    }
    if (const Item* item = self->FindItem(path)) {
      if (name == "Attributes") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [key, value] : item->attributes)
          g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
        return g_variant_builder_end(&builder);
      }
      if (name == "Label") return g_variant_new_string(item->label.c_str());
      if (name == "Locked") return g_variant_new_boolean(FALSE);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s.%s on %s",
                interface, property, path);
    return nullptr;
  }

  // Only plain sessions: libsecret asks for an encrypted one first and
  // falls back to plain on NotSupported.
  void OpenSession(GVariant* parameters, GDBusMethodInvocation* invocation) {
    // Borrowed from parameters, which the invocation keeps alive until it is answered.
    const char* algorithm = nullptr;
    g_variant_get_child(parameters, 0, "&s", &algorithm);
    if (std::string(algorithm) != "plain") {
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.NotSupported", "only plain sessions");
    }
    // The counter only goes up, so the first session is ".../session/1" and closing it does not
    // free that number for the next.
    const std::string path =
        std::string(kServicePath) + "/session/" + std::to_string(++last_session_);
    std::string why;
    const guint id = RegisterObject(path, "org.freedesktop.Secret.Session", &why);
    if (id == 0) {
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.Failed", why.c_str());
    }
    // Remembered so that Close, or the destructor if the client never closes, can unregister the
    // path.
    sessions_[path] = id;
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@vo)", g_variant_new_variant(g_variant_new_string("")), path.c_str()));
  }

  // "default" leads to the collection's real path; another alias gets "/", meaning that no
  // collection has that name.
  void ReadAlias(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const char* alias = nullptr;
    g_variant_get_child(parameters, 0, "&s", &alias);
    const char* path = std::string(alias) == "default" ? kCollectionPath : kNoPrompt;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path));
  }

  // The reply has two lists, unlocked items and locked ones. The second is empty because nothing
  // here is locked.
  void SearchItems(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const VariantPtr wanted(g_variant_get_child_value(parameters, 0));
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@ao@ao)", NewPaths(ItemPaths(StringMap(wanted.get()))), NewPaths({})));
  }

  // The session path is copied into each secret as the caller gave it, without being looked up in
  // sessions_.
  void GetSecrets(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const VariantPtr paths(g_variant_get_child_value(parameters, 0));
    const char* session = nullptr;
    g_variant_get_child(parameters, 1, "&o", &session);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{o(oayays)}"));
    GVariantIter iter;
    g_variant_iter_init(&iter, paths.get());
    const char* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) {
      const Item* item = FindItem(path);
      // A path with no item is left out, so asking for three paths of which one was deleted
      // returns two entries and no error.
      if (item == nullptr) continue;
      // A plain session: no parameters, the secret as it is.
      g_variant_builder_add(&builder, "{o(o@ay@ays)}", path, session, NewBytes(""),
                            NewBytes(item->secret), item->content_type.c_str());
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&builder)));
  }

  // Stores one write and answers it, whether it has just arrived or was held. Each early return
  // also answers, so the invocation is finished on every way out.
  void AnswerCreateItem(GDBusMethodInvocation* invocation, bool was_held) {
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    if (was_held && !CallerOnBus(sender)) {
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.Failed",
          "the caller left before the write was released");
    }
    // Borrowed from the invocation, so it must not be used once a reply has been returned.
    GVariant* parameters = g_dbus_method_invocation_get_parameters(invocation);
    const VariantPtr properties(g_variant_get_child_value(parameters, 0));
    const VariantPtr secret(g_variant_get_child_value(parameters, 1));
    gboolean replace = FALSE;
    g_variant_get_child(parameters, 2, "b", &replace);

    std::map<std::string, std::string> attributes;
    // Gives null when the property is missing or has another type; the item then has no
    // attributes.
    if (const VariantPtr value{g_variant_lookup_value(properties.get(), kAttributesProperty,
                                                      G_VARIANT_TYPE("a{ss}"))}) {
      attributes = StringMap(value.get());
    }
    Item* item = nullptr;
    // Replacing needs exactly equal attributes, unlike a search, which accepts extra ones. With
    // {a=1, b=2} stored, writing {a=1} adds a second item although searching for {a=1} finds the
    // first. If several are equal, the loop runs on and the last is replaced.
    if (replace) {
      for (const auto& existing : items_) {
        if (existing->attributes == attributes) item = existing.get();
      }
    }
    if (item == nullptr) {
      auto created = std::make_unique<Item>();
      // Numbers are not reused: after items 1 and 2, deleting 2 makes the next one 3, so an old
      // path cannot come to mean a new item.
      created->path = std::string(kCollectionPath) + "/" + std::to_string(++last_item_);
      created->attributes = std::move(attributes);
      std::string why;
      // Registered before it joins items_, so a failure leaves the list as it was.
      created->registration = RegisterObject(created->path, "org.freedesktop.Secret.Item", &why);
      if (created->registration == 0) {
        return g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.Failed", why.c_str());
      }
      // Taken before the move empties created. The Item itself stays where it is on the heap, so
      // the pointer holds even when the vector grows.
      item = created.get();
      items_.push_back(std::move(created));
    }
    const char* label = nullptr;
    // Without a label in the call, a replaced item keeps its old one and a new item has none.
    if (g_variant_lookup(properties.get(), kLabelProperty, "&s", &label)) item->label = label;
    // The secret is a struct (oayays): session, parameters, value, content type. Fields 2 and 3
    // are the ones kept.
    const VariantPtr value(g_variant_get_child_value(secret.get(), 2));
    item->secret = Bytes(value.get());
    const char* content_type = nullptr;
    g_variant_get_child(secret.get(), 3, "&s", &content_type);
    item->content_type = content_type;
    // Written before the reply goes out, so a caller that has its answer finds the change already
    // in the file.
    Dump();
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(oo)", item->path.c_str(), kNoPrompt));
  }

  // The id is read from the item, so unregistering comes before the erase. The erase invalidates
  // the iterator, which is why the loop is left at once.
  void DeleteItem(const std::string& path, GDBusMethodInvocation* invocation) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if ((*it)->path != path) continue;
      g_dbus_connection_unregister_object(connection_, (*it)->registration);
      items_.erase(it);
      Dump();
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kNoPrompt));
    }
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.Secret.Error.NoSuchObject", path.c_str());
  }

  // Asks the bus whether the sender's unique name still has an owner. Bus names of this kind are
  // not given out again, so a newer client cannot pass for the one that left. A failed query
  // counts as gone, and the write is then not stored.
  bool CallerOnBus(const char* sender) {
    if (sender == nullptr) return false;
    GError* error = nullptr;
    // Blocks the main loop until the bus replies, which is possible because GDBus reads the reply
    // on its own thread.
    const VariantPtr reply(g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", sender), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error));
    if (!reply) {
      std::fprintf(stderr, "NameHasOwner failed: %s\n", error != nullptr ? error->message : "?");
      g_clear_error(&error);
      return false;
    }
    gboolean has_owner = FALSE;
    g_variant_get(reply.get(), "(b)", &has_owner);
    return has_owner;
  }

  // The paths of the items that carry every wanted attribute.
  std::vector<std::string> ItemPaths(const std::map<std::string, std::string>& wanted) const {
    std::vector<std::string> paths;
    for (const auto& item : items_) {
      // Starts true, so with nothing wanted each item matches. Wanting {a=1} matches an item with
      // {a=1, b=2}, but wanting {a=1, b=3} does not. Paths come out in the order the items were
      // created.
      bool matches = true;
      for (const auto& [key, value] : wanted) {
        const auto found = item->attributes.find(key);
        matches = matches && found != item->attributes.end() && found->second == value;
      }
      if (matches) paths.push_back(item->path);
    }
    return paths;
  }

  // Null when no item has the path. The pointer is good until that item is deleted.
  const Item* FindItem(const std::string& path) const {
    for (const auto& item : items_) {
      if (item->path == path) return item.get();
    }
    return nullptr;
  }

  // Replaced whole, so a reader never sees half a list.
  void Dump() const {
    if (options_.dump.empty()) return;
    std::ostringstream out;
    for (const auto& item : items_) {
      // The map iterates in key order, so attributes b=2 and a=1 with secret x give the line "a=1
      // b=2 secret=x".
      for (const auto& [key, value] : item->attributes) out << key << '=' << value << ' ';
      out << "secret=" << item->secret << '\n';
    }
    // A failed write is reported and the item stays stored. The exception must not go further, as
    // the callers above this are GLib's C frames.
    try {
      app::ReplaceFileWhole(options_.dump, out.str());
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "cannot write %s: %s\n", options_.dump.c_str(), failure.what());
    }
  }

  // Borrowed, with no reference taken: the connection must outlive this object, as the destructor
  // still uses it.
  GDBusConnection* connection_;
  const NodeInfoPtr node_;
  guint filter_ = 0;
  const SecretServiceOptions options_;
  // Ids of the service and the two collection paths, which stay registered for the object's whole
  // life.
  std::vector<guint> registrations_;
  std::map<std::string, guint> sessions_;
  // Held by pointer so that an Item's address survives changes to the vector.
  std::vector<std::unique_ptr<Item>> items_;
  guint last_item_ = 0;
  guint last_session_ = 0;
  std::vector<GDBusMethodInvocation*> held_;  // each answered exactly once
  // Set when the release is asked for, while released_ is set when the delay is over. Between the
  // two, new writes still join held_.
  bool releasing_ = false;
  bool released_ = false;
  // Removes a pending timer on destruction, so OnReleaseDue cannot run with a pointer to a dead
  // object.
  SourceId release_timer_;
};

}  // namespace

// On failure returns null with the reason in why, and the half-registered object cleans up after
// itself as it goes out of scope.
std::unique_ptr<InMemorySecretService> InMemorySecretService::Create(GDBusConnection* connection,
                                                                     SecretServiceOptions options,
                                                                     std::string* why) {
  auto objects = std::make_unique<Objects>(connection, std::move(options));
  if (!objects->Register(why)) return nullptr;
  return objects;
}

}  // namespace velmora::testing
