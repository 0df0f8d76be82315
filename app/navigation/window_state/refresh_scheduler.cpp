#include "app/navigation/window_state/refresh_scheduler.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace mervane {

namespace {

// Marks its aspects when called; a slot, so that signals found by their meta-methods can reach it.
class AspectMarker final : public QObject {
  Q_OBJECT

 public:
  AspectMarker(RefreshScheduler& scheduler, RefreshScheduler::Aspects aspects)
      : QObject(&scheduler), scheduler_(scheduler), aspects_(aspects) {}

 public Q_SLOTS:
  void mark() { scheduler_.mark(aspects_); }

 private:
  RefreshScheduler& scheduler_;
  RefreshScheduler::Aspects aspects_;
};

}  // namespace

RefreshScheduler::RefreshScheduler(std::function<void(Aspects)> refresh, QObject* parent)
    : QObject(parent), refresh_(std::move(refresh)) {}

void RefreshScheduler::mark(Aspects aspects) {
  pending_ |= aspects;
  if (queued_ || !pending_) return;
  queued_ = true;
  // A posted call: it runs after the events already queued, when the current one has been handled.
  QMetaObject::invokeMethod(
      this,
      [this] {
        queued_ = false;
        runNow();
      },
      Qt::QueuedConnection);
}

void RefreshScheduler::followEverySignal(const QObject* sender, Aspects aspects,
                                         std::initializer_list<QMetaMethod> except) {
  auto* marker = new AspectMarker(*this, aspects);
  const QMetaMethod slot = marker->metaObject()->method(marker->metaObject()->indexOfSlot("mark()"));
  const QMetaObject& meta = *sender->metaObject();
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    if (method.methodType() != QMetaMethod::Signal || method.parameterCount() != 0) continue;
    if (std::find(except.begin(), except.end(), method) != except.end()) continue;
    QObject::connect(sender, method, marker, slot);
  }
}

void RefreshScheduler::runNow() {
  if (!pending_) return;
  // Taken before the call, so that what the refresh itself changes is marked for the next turn.
  const Aspects aspects = std::exchange(pending_, Aspects());
  ++runs_;
  for (int i = 0; i < kAspectCount; ++i) {
    if (aspects.testFlag(static_cast<Aspect>(1 << i))) ++aspectRuns_[static_cast<std::size_t>(i)];
  }
  refresh_(aspects);
}

std::int64_t RefreshScheduler::runs(Aspect aspect) const {
  return aspectRuns_[static_cast<std::size_t>(slot(aspect))];
}

int RefreshScheduler::slot(Aspect aspect) {
  return std::countr_zero(static_cast<unsigned>(aspect));
}

}  // namespace mervane

#include "refresh_scheduler.moc"
