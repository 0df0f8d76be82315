#pragma once

#include <memory>
#include <utility>

namespace mervane {

// A value held read-only by everyone who has it: copying shares it, and a change gives the changer a
// value of its own (copied when anyone else still holds the one it had). The holders can be on any
// thread; only the value's own holder changes it. A value never changes where it is: as long as anyone
// holds or watches (weak_ptr) one held value, it stays as it was, so its place identifies its contents.
template <class T>
class Shared {
 public:
  // A default-made value.
  Shared() : value_(empty()) {}
  Shared(T value)  // NOLINT(google-explicit-constructor): stands for the value it holds
      : value_(std::make_shared<T>(std::move(value))) {}

  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  operator const T&() const { return *value_; }  // NOLINT(google-explicit-constructor)

  // The value for holders that keep it beside this one; it never changes.
  std::shared_ptr<const T> shared() const { return value_; }
  // True when `watched` watches the value held here, which is then still the value it was.
  bool isWatchedBy(const std::weak_ptr<const T>& watched) const {
    return !watched.owner_before(value_) && !value_.owner_before(watched);
  }

  // The value to change: this holder's alone, copied first when it was shared and moved to a new place
  // otherwise. The reference stays good until this holder is copied, assigned or edited again.
  T& edit() {
    if (value_.use_count() != 1)
      value_ = std::make_shared<T>(*value_);
    else
      value_ = std::make_shared<T>(std::move(*value_));
    return *value_;
  }

  // The same value: held in one place, or equal.
  friend bool operator==(const Shared& a, const Shared& b) {
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }
  friend bool operator==(const Shared& a, const T& b) { return *a.value_ == b; }

 private:
  static const std::shared_ptr<T>& empty() {
    // Held by every default-made Shared, so never changed in place: edit() copies it. Never destroyed, so
    // that a value made while the program ends still finds it.
    static const auto* const value = new std::shared_ptr<T>(std::make_shared<T>());
    return *value;
  }

  std::shared_ptr<T> value_;
};

}  // namespace mervane
