// The owner model: owned components die with their owner, exactly once.
#include <gtest/gtest.h>

#include <vector>

#include <blowpipe/component.h>

namespace blowpipe {
namespace {

// Records its destruction in a shared log, so the tests see who died and how often.
class Probe : public Component {
 public:
  Probe(Component* owner, std::vector<int>& log, int id) : Component(owner), log_(log), id_(id) {}
  ~Probe() override { log_.push_back(id_); }

 private:
  std::vector<int>& log_;
  int id_;
};

TEST(ComponentTest, OwnerDestroysOwnedComponentsOnce) {
  std::vector<int> log;
  {
    Probe owner(nullptr, log, 0);
    auto* first = new Probe(&owner, log, 1);
    new Probe(&owner, log, 2);
    auto* grandchild = new Probe(first, log, 3);
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(owner.Components(0), first);
    EXPECT_EQ(grandchild->Owner(), first);
  }
  // The owner's own destructor body runs first, then it releases what it owns, newest first.
  EXPECT_EQ(log, (std::vector<int>{0, 2, 1, 3}));
}

TEST(ComponentTest, ComponentFreedFirstLeavesItsOwner) {
  std::vector<int> log;
  {
    Probe owner(nullptr, log, 0);
    auto* first = new Probe(&owner, log, 1);
    auto* second = new Probe(&owner, log, 2);
    delete first;
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), second);
  }
  EXPECT_EQ(log, (std::vector<int>{1, 0, 2}));
}

TEST(ComponentTest, NameAndTag) {
  Component component;
  EXPECT_EQ(component.Name(), "");
  EXPECT_EQ(component.Tag(), 0);
  component.SetName("cipher");
  component.SetTag(-7);
  EXPECT_EQ(component.Name(), "cipher");
  EXPECT_EQ(component.Tag(), -7);
  EXPECT_EQ(component.Owner(), nullptr);
}

}  // namespace
}  // namespace blowpipe
