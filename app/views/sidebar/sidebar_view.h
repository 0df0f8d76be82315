#pragma once

#include <QWidget>

namespace mervane {

class AppModel;
class Navigator;
class SidebarFooter;
class SidebarList;

// The content of the main window's sidebar column: the list of pages, smart playlists and playlists, and
// pinned below it the footer with the Master and the state of the initial backup. Main thread; the model
// and navigator outlive it.
class SidebarView final : public QWidget {
  Q_OBJECT

 public:
  SidebarView(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  SidebarList& list() const { return *list_; }
  SidebarFooter& footer() const { return *footer_; }

 private:
  SidebarList* list_;
  SidebarFooter* footer_;
};

}  // namespace mervane
