#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace mervane {

class AppModel;
class LineClampedLabel;
class Navigator;

// The header of the Duplicates page: the scope picker with each scope's group count, the two clean-up
// buttons (they only raise the navigator's confirmation flags; the Apple Music one is destructive) and two
// lines of help (in a Demo model, what Demo mode does), over a divider. The buttons stand after the picker
// while the row has room for them whole, and on a row of their own under it otherwise, so that nothing is
// cut at any width. Rebuilt when the duplicates, the scope or the model's busy state change. Main thread.
class DuplicatesHeader final : public QWidget {
  Q_OBJECT

 public:
  // The widest the scope picker grows.
  static constexpr int kScopeMaximumWidth = 460;
  static constexpr const char* kHelp =
      "Right-click any row and choose Keep This Copy Instead to swap which version is kept. Removing from "
      "Apple Music saves a verified backup first and transfers favorites and playlists onto the kept song.";
  // In Demo mode, whose Apple Music is simulated and gets no backup.
  static constexpr const char* kDemoHelp =
      "Right-click any row and choose Keep This Copy Instead to swap which version is kept. In Demo mode, "
      "removing from Apple Music takes no backup; Mervane moves favorites and playlists onto the kept song.";

  DuplicatesHeader(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  // The scope segments' texts, in scope order.
  std::vector<QString> scopeTexts() const;
  // The picker holding the segments, titled "Duplicate Scope" for assistive technologies.
  QWidget* scopePicker() const { return scope_; }
  std::vector<QPushButton*> scopeSegments() const;
  QPushButton* cleanButton() const { return clean_; }
  // Null while the scope holds no copy that can be removed from Apple Music.
  QPushButton* appleMusicButton() const { return appleMusic_; }
  LineClampedLabel* helpLabel() const { return help_; }
  // Whether the buttons stand on the picker's row (else on a row under it).
  bool buttonsBesideScope() const { return besideScope_; }

  // As narrow as the buttons under the picker need, whichever way they stand now.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  // Puts the buttons beside the picker when the header's width holds both whole, else under it.
  void placeButtons();

  AppModel& model_;
  Navigator& ui_;
  QButtonGroup* scopes_;
  QWidget* scope_;
  QWidget* buttons_;
  QPushButton* clean_;
  QVBoxLayout* column_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QHBoxLayout* buttonRow_ = nullptr;
  QPushButton* appleMusic_ = nullptr;
  LineClampedLabel* help_ = nullptr;
  bool besideScope_ = true;
};

}  // namespace mervane
