#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace mervane {

class AppModel;
class Banner;

// The banners above the song list, in this order: a missing verified backup (or, while no service is
// connected, the service to connect before it), detected sync drift, notes of the last merge. Rebuilt
// whenever the model's backup state, connections, drift report, notes or busy state change; hidden when no
// banner applies. The connect, backup and sync buttons are reported as signals for the holder to carry out;
// both "Dismiss" buttons clear the model's value. It asks for the height all its banners need at its width
// and makes do with that of the first one: where the page is too short for all of them, they scroll, each
// whole, rather than being squeezed. Main thread.
class SongListNotices final : public QWidget {
  Q_OBJECT

 public:
  explicit SongListNotices(AppModel& model, QWidget* parent = nullptr);

  // The banners shown, in order.
  const std::vector<Banner*>& banners() const { return banners_; }

  // The notes as one message, one space between consecutive notes.
  static QString notesMessage(const std::vector<std::string>& notes);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void openConnectionsRequested();
  void createBackupRequested();
  void reviewSyncRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  // The height of the banners, all of them or only the first, at the width `width`.
  int bannersHeight(int width, bool all) const;

  AppModel& model_;
  QScrollArea* scroller_;
  QWidget* content_;
  QVBoxLayout* column_;
  std::vector<Banner*> banners_;
};

}  // namespace mervane
