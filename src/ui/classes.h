// The object model the window is written against: components owned by
// components, and handlers that take the control that raised the event.
// No toolkit type appears here, so that another back end can supply the
// same interface.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ui {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// An owner destroys the components it owns, newest first.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name) { name_ = name; }

 protected:
  // For owners whose own teardown must come after that of their parts.
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::string name_;
  std::vector<TComponent*> components_;
};

// Chosen file names and the like: indexed, with a count, in given order.
class TStrings;
using TFilesEvent = std::function<void(TObject* sender, const TStrings& files)>;

class TStrings {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }
  void Add(const std::string& s) { items_.push_back(s); }

 private:
  std::vector<std::string> items_;
};

}  // namespace ui
