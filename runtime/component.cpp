// Component: owner registration and teardown.
#include "blowpipe/component.h"

#include <algorithm>

namespace blowpipe {

Component::Component(Component* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

Component::~Component() {
  // Each owned component takes itself out of components_ as it is destroyed, so always
  // release the newest one: no iterator is held across the deletion.
  while (!components_.empty()) delete components_.back();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void Component::RemoveComponent(Component* component) {
  auto it = std::find(components_.rbegin(), components_.rend(), component);
  if (it != components_.rend()) components_.erase(std::next(it).base());
}

}  // namespace blowpipe
