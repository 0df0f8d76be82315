#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mervane {

class InlineError;
class SheetHeader;

// A count written with the default QLocale's digit grouping ("1,234" in an English locale).
QString groupedNumber(std::int64_t n);
// A count in plain decimal digits ("1234").
QString plainNumber(std::int64_t n);
// A count and the word for it, singular for exactly one: "1 song", "1,234 songs" (grouped as above).
QString groupedCount(std::int64_t n, std::string_view singular, std::string_view plural);
// The same in plain decimal digits: "1 song", "1234 songs".
QString plainCount(std::int64_t n, std::string_view singular, std::string_view plural);

// The frame every sheet shares: a window-modal dialog over its parent, opened with `open()` centred over the
// parent's window and within the screen area (its title bar on the screen), of a fixed width, with an inset
// of 24 on every side. From the top: the header, the sheet's content, an inline error (hidden while there is
// none), the controls that belong under the error and the bottom row of buttons.
//
// The sheet is as tall as all of that needs, up to the height of the screen area it opens in (less room for
// a title bar). A sheet that needs more first shortens the part of its content that gives way (a list that
// scrolls by itself, see `setGivingWay`), so that nothing scrolls inside something else that scrolls; only
// what still does not fit makes the content scroll, while the header, the error, the controls under it and
// the buttons stay in view.
//
// No button is ever auto-default, and only the confirming button is the default one, so Return clicks it
// only while it is enabled. Escape and the window's close button click the cancelling button (when it is
// enabled); a sheet without one ignores them unless it overrides `reject()`. Main thread.
class Sheet : public QDialog {
  Q_OBJECT

 public:
  enum class ButtonRole {
    // Runs on Escape and on the window's close button.
    cancelling,
    // The default button: runs on Return while enabled.
    confirming,
    // Neither.
    other,
  };

  SheetHeader& header() const { return *header_; }
  // Null while no error is shown.
  InlineError* inlineError() const { return error_; }
  QPushButton* cancellingButton() const { return cancelling_; }
  QPushButton* confirmingButton() const { return confirming_; }

  // Clicks the cancelling button when there is one and it is enabled; otherwise does nothing.
  void reject() override;

  // The screen area the sheet keeps within: the available geometry of the screen of its parent's window (its
  // own screen without a parent), unless `setScreenArea` gave one, as tests do to stand for another screen.
  QRect screenArea() const;
  // None goes back to the screen's own area. Fits the sheet's height to the area at once.
  void setScreenArea(std::optional<QRect> area);
  // The part of the content that gives way on a short screen; null when none does.
  QWidget* givingWay() const { return givingWay_; }
  // The scrolling part that holds the content.
  QScrollArea& contentScroller() const { return *scroller_; }
  void setVisible(bool visible) override;

 protected:
  Sheet(int width, const QString& title, const std::optional<QString>& subtitle, QWidget* parent);

  // Replaces the header's texts.
  void setHeader(const QString& title, const std::optional<QString>& subtitle);
  // The stack between the header and the error; content widgets go here.
  QVBoxLayout& content() const { return *content_; }
  // Shows the message between the content and the buttons, or hides it when there is none.
  void setError(const std::optional<QString>& message);

  // Appends a button to the bottom row, left to right in the order added. The button does nothing by
  // itself: connect its `clicked`.
  QPushButton* addButton(const QString& text, ButtonRole role);
  // A stretch at this point of the bottom row (before the first button for a right-aligned row).
  void addButtonSpacer();
  // Appends a widget other than a button (a note) to the bottom row.
  void addButtonRowWidget(QWidget* widget);
  // The stack between the error and the bottom row, for controls that belong under the error (empty and
  // taking no room unless the sheet fills it).
  QVBoxLayout& belowError() const { return *belowError_; }

  // Makes `widget`, a part of the content that scrolls by itself, `height` high, or less, down to
  // `leastHeight`, while the screen area is too short for the whole sheet; the content scrolls only when it
  // is too short even then. One part at most: a later call replaces the earlier one.
  void setGivingWay(QWidget& widget, int height, int leastHeight);

  // Sets the sheet's height from what its parts need now and the screen area; runs by itself whenever
  // the layout changes, and may be called to have the new height at once.
  void fitHeight();

  bool event(QEvent* event) override;
  // Opens centred over the parent's window, within the screen area, its title bar on the screen.
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SheetHeader* header_;
  QVBoxLayout* column_;
  QScrollArea* scroller_;
  QVBoxLayout* content_;
  InlineError* error_ = nullptr;
  QVBoxLayout* belowError_;
  QHBoxLayout* buttons_;
  QPushButton* cancelling_ = nullptr;
  QPushButton* confirming_ = nullptr;
  std::optional<QRect> screenArea_;
  QPointer<QWidget> givingWay_;
  int givingWayHeight_ = 0;
  int givingWayLeast_ = 0;
};

}  // namespace mervane
