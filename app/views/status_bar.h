#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "app/views/elided_label.h"
#include "core/model/music_platform.h"

namespace mervane {

class AppModel;
class SpinnerView;

// The bar that closes off the detail column, exactly kHeight high: a spinner while long work or a sync
// runs, beside it "Cancel" ("cancelImport") while a playlist file is being read, which cancels that import,
// the model's status on one elided line ("statusLine", the whole text as its tooltip), and one dot with the
// two-letter code per service, green when the service is connected. Shows what the model holds when
// refresh() is called. Main thread.
class StatusBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 30;

  explicit StatusBar(AppModel& model, QWidget* parent = nullptr);

  // Shows the model's status, busy state and connection states as they are now.
  void refresh();

  // "<Name>: " and the label of the service's connection state, or "Unknown" without one.
  QString serviceToolTip(MusicPlatform platform) const;

  QPushButton& cancelImportButton() const { return *cancelImport_; }

 private:
  class Dot;
  struct Service {
    QWidget* pair = nullptr;
    Dot* dot = nullptr;
    QLabel* code = nullptr;
  };

  AppModel& model_;
  SpinnerView* spinner_ = nullptr;
  QPushButton* cancelImport_ = nullptr;
  ElidedLabel* status_ = nullptr;
  std::array<Service, kAllMusicPlatforms.size()> services_{};
};

}  // namespace mervane
