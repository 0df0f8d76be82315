#pragma once

#include <QFlags>
#include <QMetaMethod>
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace mervane {

// Coalesces the window's refreshes: signals mark the aspects of the window they change, and the marked
// aspects are brought up to date together, once, when the event loop next turns. A flood of signals in
// one turn costs one refresh, and a signal that changes only the status line never recomputes the songs
// of the page. Main thread.
class RefreshScheduler final : public QObject {
  Q_OBJECT

 public:
  // The parts of the window that are derived again as a whole.
  enum class Aspect : std::uint8_t {
    // The songs of the page (and everything counted from them).
    visibleSongs = 1 << 0,
    // The page shown, its title and subtitle, the search text.
    titles = 1 << 1,
    // The toolbar's buttons, the inspector pane and what the menus read.
    commands = 1 << 2,
    // The status line and the now-playing bar.
    status = 1 << 3,
  };
  Q_DECLARE_FLAGS(Aspects, Aspect)
  // Found through the enum alone: an operator at namespace scope would hide Qt's global ones (as for key
  // combinations) from code in this namespace.
  friend constexpr Aspects operator|(Aspect a, Aspect b) { return Aspects(a) | b; }
  static constexpr int kAspectCount = 4;

  // `refresh` is called with the aspects marked since its last call.
  explicit RefreshScheduler(std::function<void(Aspects)> refresh, QObject* parent = nullptr);

  // Marks `aspects` and, unless a refresh is queued already, queues one for the next event-loop turn.
  void mark(Aspects aspects);
  // Marks `aspects` on every emission of `signal`, a signal of `sender` without arguments.
  template <class Sender>
  void follow(const Sender* sender, void (Sender::*signal)(), Aspects aspects) {
    QObject::connect(sender, signal, this, [this, aspects] { mark(aspects); });
  }
  // Marks `aspects` on every signal without arguments that `sender`'s own class declares, but those in
  // `except`.
  void followEverySignal(const QObject* sender, Aspects aspects, std::initializer_list<QMetaMethod> except);
  // Runs the marked aspects now rather than at the next turn; nothing when none is marked.
  void runNow();

  Aspects pending() const { return pending_; }
  // How often the refresh ran, in all and for one aspect.
  std::int64_t runs() const { return runs_; }
  std::int64_t runs(Aspect aspect) const;

 private:
  static int slot(Aspect aspect);

  std::function<void(Aspects)> refresh_;
  Aspects pending_;
  bool queued_ = false;
  std::int64_t runs_ = 0;
  std::array<std::int64_t, kAspectCount> aspectRuns_{};
};

}  // namespace mervane
