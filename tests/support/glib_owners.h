#pragma once
// Owners for GLib handles in the test tools: a pointer freed by its GLib
// function, and a main-loop source removed with its owner.

#include <glib.h>

namespace velmora::testing {

// As the deleter of a std::unique_ptr: FreeWith<g_object_unref>.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

class SourceId {
 public:
  explicit SourceId(guint id = 0) : id_(id) {}
  ~SourceId() { Reset(); }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;

  void Reset(guint id = 0) {
    if (id_ != 0) g_source_remove(id_);
    id_ = id;
  }
  // For a source that ends itself by returning G_SOURCE_REMOVE.
  void Forget() { id_ = 0; }

 private:
  guint id_;
};

}  // namespace velmora::testing
