#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/main_window.h"
#include "app/views/contrast.h"
#include "app/views/now_playing_bar.h"
#include "app/views/symbol_icon.h"
#include "tests/support/demo_window_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// A symbol as the window draws it: the strongest contrast between a pixel drawn with the symbol and the
// same pixel drawn without it, with the two colours there (the symbol's ink and what lies under it).
struct Drawn {
  double contrast = 1;
  QColor ink;
  QColor background;
};

// One symbol of the window: where it shows, and how to take it away and put it back.
struct Shown {
  std::string name;
  QWidget* widget = nullptr;
  std::function<void()> hide;
  std::function<void()> restore;
  // Drawn on a prominent (accent-filled) button: light on the fill in every theme.
  bool onAccent = false;
};

Shown shownSymbol(const std::string& name, QAbstractButton& button, bool onAccent = false) {
  auto saved = std::make_shared<QIcon>();
  return Shown{.name = name,
               .widget = &button,
               .hide =
                   [&button, saved] {
                     *saved = button.icon();
                     QPixmap blank(button.iconSize());
                     blank.fill(Qt::transparent);
                     button.setIcon(QIcon(blank));
                   },
               .restore = [&button, saved] { button.setIcon(*saved); },
               .onAccent = onAccent};
}

Shown shownSymbol(const std::string& name, QLabel& label) {
  auto saved = std::make_shared<QPixmap>();
  return Shown{.name = name,
               .widget = &label,
               .hide =
                   [&label, saved] {
                     *saved = label.pixmap();
                     QPixmap blank(saved->size());
                     blank.setDevicePixelRatio(saved->devicePixelRatio());
                     blank.fill(Qt::transparent);
                     label.setPixmap(blank);
                   },
               .restore = [&label, saved] { label.setPixmap(*saved); }};
}

class WindowSymbols : public test::DemoWindowTest {
 protected:
  void TearDown() override {
    QSettings().remove(QStringLiteral("appearance"));
    application_->applyAppearance();
  }

  // Chooses the theme as the settings window does, while the program runs.
  void useAppearance(const char* appearance) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    application_->applyAppearance();
    settle();
  }

  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::processEvents();
  }

  Drawn drawn(const Shown& shown) {
    const QRect area(shown.widget->mapTo(&window(), QPoint(0, 0)), shown.widget->size());
    const QImage with = window().grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    shown.hide();
    const QImage without = window().grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    shown.restore();
    Drawn most;
    for (int y = 0; y < with.height(); ++y) {
      for (int x = 0; x < with.width(); ++x) {
        const double ratio = contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y));
        if (ratio > most.contrast) most = Drawn{ratio, with.pixelColor(x, y), without.pixelColor(x, y)};
      }
    }
    return most;
  }

  QToolButton& toolbarButton(const char* name) {
    auto* toolbar = window().findChild<QToolBar*>(QStringLiteral("toolbar"));
    auto* action = window().findChild<QAction*>(QString::fromLatin1(name));
    return *qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
  }

  // The symbols the window shows now, where they can be seen.
  std::vector<Shown> visibleSymbols() {
    std::vector<Shown> symbols = {
        shownSymbol("Import Libraries", toolbarButton("importLibraries")),
        shownSymbol("Add", *window().findChild<QToolButton*>(QStringLiteral("add"))),
        shownSymbol("Hide Details", toolbarButton("details")),
    };
    for (QLabel* label : window().findChildren<QLabel*>()) {
      const QString symbol = label->property("symbol").toString();
      if (!symbol.isEmpty() && label->isVisible())
        symbols.push_back(
            shownSymbol(label->objectName().toStdString() + " " + symbol.toStdString(), *label));
    }
    for (QWidget* mark : {static_cast<QWidget*>(&window().brandAccessory()),
                          window().findChild<QWidget*>(QStringLiteral("toolbarMark"))}) {
      if (mark->isVisible()) symbols.push_back(shownSymbol("brand mark", *mark->findChild<QLabel*>()));
    }
    if (auto* bar = window().findChild<NowPlayingBar*>()) {
      for (QToolButton* button : bar->findChildren<QToolButton*>())
        symbols.push_back(shownSymbol("now playing " + button->toolTip().toStdString(), *button));
    }
    if (QWidget* page = window().inspectorPane().findChild<QWidget*>(QStringLiteral("inspectorPage"))) {
      for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (button->icon().isNull()) continue;
        symbols.push_back(shownSymbol("inspector " + button->objectName().toStdString() + " " +
                                          button->toolTip().toStdString() + button->text().toStdString(),
                                      *button, button->objectName() == QStringLiteral("play")));
      }
    }
    std::erase_if(symbols, [](const Shown& shown) { return shown.widget->visibleRegion().isEmpty(); });
    return symbols;
  }

  // Every symbol shown stands out of what it is drawn on by the least contrast asked of symbols, on the
  // side of the theme: lighter than a dark background, darker than a light one (the play button's symbol
  // is light on the accent fill in both).
  void expectEverySymbolStandsOut(bool dark, const std::string& when) {
    const std::vector<Shown> symbols = visibleSymbols();
    EXPECT_GE(symbols.size(), 10U) << when;
    for (const Shown& shown : symbols) {
      const Drawn symbol = drawn(shown);
      const std::string label = when + ": " + shown.name + " " + symbol.ink.name().toStdString() + " on " +
                                symbol.background.name().toStdString();
      EXPECT_GE(symbol.contrast, kSymbolContrast - 0.05) << label;
      const bool lighter = relativeLuminance(symbol.ink) > relativeLuminance(symbol.background);
      EXPECT_EQ(lighter, dark || shown.onAccent) << label;
      if (shown.onAccent) {
        EXPECT_GT(symbol.ink.lightness(), 200) << label;
      }
    }
  }
};

TEST_F(WindowSymbols, EverySymbolStandsOutInBothThemesAndAfterEachChange) {
  const std::vector<const Track*>& songs = model().index().libraryTracks();
  const auto chosen = std::find_if(songs.begin(), songs.end(), [](const Track* song) {
    return !song->isFavorite && song->isPresent(MusicPlatform::appleMusic) &&
           !song->isPresent(MusicPlatform::youtubeMusic);
  });
  ASSERT_NE(chosen, songs.end());
  const Track& song = **chosen;
  model().playback().play(song, model().demo());
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return window().findChild<NowPlayingBar*>() != nullptr; }, kWaitBoundMs));

  for (const char* appearance : {"light", "dark", "light", "dark"}) {
    useAppearance(appearance);
    const bool dark = std::string(appearance) == "dark";
    ui().setSelection({song.id});
    settle();
    expectEverySymbolStandsOut(dark, std::string(appearance) + ", one song");

    // The placeholders of the song list and of the inspector, and the mark in the toolbar.
    ui().setSelection({});
    ui().setQuery("no song is called this");
    window().setSidebarShown(false);
    settle();
    const QList<QLabel*> glyphs = window().findChildren<QLabel*>(QStringLiteral("glyph"));
    ASSERT_EQ(std::count_if(glyphs.begin(), glyphs.end(), [](QLabel* glyph) { return glyph->isVisible(); }),
              2);
    expectEverySymbolStandsOut(dark, std::string(appearance) + ", nothing found");
    window().setSidebarShown(true);
    ui().navigate(Route::allSongs());
    settle();
  }
}

TEST_F(WindowSymbols, ADisabledToolbarSymbolIsDimmerThanAnEnabledOne) {
  for (const char* appearance : {"dark", "light"}) {
    useAppearance(appearance);
    const Shown import = shownSymbol("Import Libraries", toolbarButton("importLibraries"));
    ASSERT_TRUE(import.widget->isEnabled());
    const Drawn enabled = drawn(import);
    // No verified backup: nothing can be imported.
    model().setBackupState(BackupState::missing);
    settle();
    ASSERT_FALSE(import.widget->isEnabled());
    const Drawn disabled = drawn(import);
    model().setBackupState(BackupState::demo);
    settle();
    EXPECT_LT(disabled.contrast, enabled.contrast) << appearance;
    EXPECT_GT(disabled.contrast, 1.5) << appearance;
  }
}

// The mark takes the same place above the sidebar and, the sidebar collapsed, in the toolbar: 15 above the
// bottom of a 38 high container, so it does not move up or down as the sidebar comes and goes.
TEST_F(WindowSymbols, TheBrandMarkKeepsItsHeightWhenTheSidebarIsCollapsed) {
  const auto markTop = [this](QWidget& container) {
    const auto* mark = container.findChild<QLabel*>();
    EXPECT_EQ(container.height() - mark->geometry().bottom() - 1, BrandAccessory::kMarkBottom);
    return mark->mapTo(&window(), QPoint(0, 0)).y();
  };
  const int above = markTop(window().brandAccessory());
  window().setSidebarShown(false);
  settle();
  EXPECT_EQ(markTop(*window().findChild<QWidget*>(QStringLiteral("toolbarMark"))), above);
  window().setSidebarShown(true);
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
