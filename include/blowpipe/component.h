// Component: the owner model every cipher and hash object is built on.
#pragma once

#if __cplusplus < 202002L
#error "blowpipe needs C++20: compile with -std=c++20 or later"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace blowpipe {

// A component may be given an owner at construction. The owner then destroys it with itself,
// unless the component is destroyed first, in which case it leaves the owner's list so it is
// never destroyed twice.
//
// An owned component must live on the heap (created with `new`): its owner releases it with
// `delete`. A component without an owner may live anywhere; whoever created it frees it.
//
// Two owners must not share one component: a component with an owner may be held by a
// std::unique_ptr (or freed by hand) only where that holder is sure to end before the owner
// does. Once the owner is destroyed it has deleted the component, and the holder's later delete
// frees it a second time.
class Component {
 public:
  explicit Component(Component* owner = nullptr);
  virtual ~Component();

  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  Component* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // The owned component at `index`, 0 <= index < ComponentCount(), in the order they joined.
  Component* Components(int index) const { return components_[static_cast<std::size_t>(index)]; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::intptr_t Tag() const { return tag_; }
  void SetTag(std::intptr_t tag) { tag_ = tag; }

 private:
  void RemoveComponent(Component* component);

  Component* owner_;
  std::vector<Component*> components_;
  std::string name_;
  std::intptr_t tag_ = 0;
};

}  // namespace blowpipe
