#include "app/views/display_prefix.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "app/views/change_row.h"
#include "app/views/elided_label.h"
#include "app/views/library/track_row.h"
#include "app/views/line_clamped_label.h"
#include "tests/support/sample_records.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

constexpr qsizetype kBound = kDisplayPrefixLength;
const QString kEllipsis = QStringLiteral("\u2026");

// `count` times `unit`, then `tail`.
QString repeated(const QString& unit, qsizetype count, const QString& tail = {}) {
  return unit.repeated(count) + tail;
}

// A long text keeps its start up to the bound, never ending inside a surrogate pair or a grapheme, and the
// UTF-8 form of a text gives what its UTF-16 form gives.
TEST(DisplayPrefix, KeepsTheWholeTextUpToTheBoundAndCutsLongerOnesBetweenGraphemes) {
  const QString e = QStringLiteral("e\u0301");                  // a letter and its combining accent
  const QString clef = QStringLiteral("\U0001D11E");            // a surrogate pair
  const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");  // two pairs, one grapheme
  const struct {
    const char* name;
    QString text;
    QString expected;
  } cases[] = {
      {"empty", QString(), QString()},
      {"short", QStringLiteral("Harbour Lights"), QStringLiteral("Harbour Lights")},
      {"exactly the bound", repeated(QStringLiteral("a"), kBound), repeated(QStringLiteral("a"), kBound)},
      {"one over", repeated(QStringLiteral("a"), kBound + 1),
       repeated(QStringLiteral("a"), kBound) + kEllipsis},
      {"a mebibyte", repeated(QStringLiteral("x"), 1 << 20),
       repeated(QStringLiteral("x"), kBound) + kEllipsis},
      {"pair across the bound", repeated(QStringLiteral("a"), kBound - 1, clef.repeated(4)),
       repeated(QStringLiteral("a"), kBound - 1) + kEllipsis},
      {"pairs up to the bound", repeated(clef, kBound / 2 + 3), repeated(clef, kBound / 2) + kEllipsis},
      {"accent across the bound", repeated(QStringLiteral("a"), kBound - 1, e.repeated(3)),
       repeated(QStringLiteral("a"), kBound - 1) + kEllipsis},
      {"flag across the bound", repeated(QStringLiteral("a"), kBound - 3, flag.repeated(2)),
       repeated(QStringLiteral("a"), kBound - 3) + kEllipsis},
      {"line breaks kept", repeated(QStringLiteral("a\n"), kBound),
       repeated(QStringLiteral("a\n"), kBound / 2) + kEllipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString shown = displayPrefix(c.text);
    EXPECT_EQ(shown.size(), c.expected.size());
    EXPECT_TRUE(shown == c.expected);
    const QByteArray utf8 = c.text.toUtf8();
    EXPECT_TRUE(displayPrefix(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))) ==
                c.expected);
  }
}

// Bytes that are not UTF-8, and a cut through a multi-byte character, decode to whole characters only.
TEST(DisplayPrefix, ALongUtf8TextIsDecodedOnlyAsFarAsItsStart) {
  std::string euros;
  while (euros.size() < (std::size_t{1} << 20))
    euros += "\xE2\x82\xAC";  // "€"
  euros += "\xE2\x82";        // and half of another
  EXPECT_TRUE(displayPrefix(std::string_view(euros)) ==
              QStringLiteral("\u20AC").repeated(kBound) + kEllipsis);
  const std::string broken(std::size_t{1} << 20, '\xFF');
  const QString shown = displayPrefix(std::string_view(broken));
  EXPECT_EQ(shown.size(), kBound + 1);
  EXPECT_TRUE(shown.endsWith(kEllipsis));
  EXPECT_TRUE(displayPrefix(std::string_view("caf\xC3\xA9")) == QStringLiteral("caf\u00E9"));
}

// Labels and rows given a mebibyte without a space keep only its start, as text and as tooltip, and ask for
// no more width than a normal text would, hidden or shown.
TEST(DisplayPrefix, LabelsAndRowsOfAMebibyteKeepItsStartAndABoundedWidth) {
  const QString huge = QStringLiteral("x").repeated(1 << 20);
  const std::string hugeUtf8(std::size_t{1} << 20, 'x');
  LineClampedLabel clamped(3);
  clamped.setFullText(huge);
  ElidedLabel elided;
  elided.setFullText(huge);
  ChangeRow row(Change{.id = "c", .kind = Change::Kind::added, .title = hugeUtf8, .detail = hugeUtf8});
  const auto bounded = [&](const char* step) {
    SCOPED_TRACE(step);
    const QLabel* const labels[] = {&clamped, &elided, row.titleLabel(), row.detailLabel()};
    for (const QLabel* label : labels) {
      EXPECT_LE(label->text().size(), kBound + 16);
      EXPECT_LE(label->toolTip().size(), kBound + 1);
      EXPECT_LE(label->minimumSizeHint().width(), 1000);
    }
    EXPECT_LE(clamped.sizeHint().width(), 1000);
    EXPECT_LE(row.minimumSizeHint().width(), 1000);
  };
  bounded("hidden");
  QWidget* const widgets[] = {&clamped, &elided, &row};
  for (QWidget* widget : widgets) {
    widget->resize(240, widget->sizeHint().height());
    widget->show();
  }
  QApplication::processEvents();
  bounded("shown at 240");
  EXPECT_TRUE(clamped.text().startsWith(QStringLiteral("xxxx")));
  EXPECT_EQ(clamped.text().count(QLatin1Char('\n')), 2) << "three lines";
  EXPECT_TRUE(clamped.text().endsWith(kEllipsis));
  EXPECT_TRUE(clamped.fullText() == huge) << "the whole text stays the label's";

  Track track = test::song("long", hugeUtf8, hugeUtf8, 1000);
  track.album = hugeUtf8;
  const TrackRow line{.track = track};
  EXPECT_EQ(line.title().size(), kDisplayLineLength + 1);
  EXPECT_EQ(line.secondLine().size(), 2 * (kDisplayLineLength + 1) + 3);
}

// A word wider than the label is broken onto the lines it needs, each inside the label's width, while a text
// of ordinary words is shown as given and wrapped between them.
TEST(DisplayPrefix, AClampedLabelBreaksAWordWiderThanItsLines) {
  const struct {
    const char* label;
    QString text;
    bool broken;
  } cases[] = {
      {"one long word", QStringLiteral("W").repeated(40), true},
      {"a long word after short ones", QStringLiteral("To ") + QStringLiteral("W").repeated(40), true},
      {"short words", QStringLiteral("Walk on ").repeated(6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LineClampedLabel label(6);
    label.setFullText(c.text);
    const int width = label.fontMetrics().horizontalAdvance(QStringLiteral("W").repeated(15));
    label.resize(width, label.maximumHeight());
    label.show();
    QApplication::processEvents();
    const QStringList lines = label.text().split(QLatin1Char('\n'));
    if (!c.broken) {
      EXPECT_TRUE(label.text() == c.text);
      continue;
    }
    EXPECT_GE(lines.size(), 3);
    EXPECT_FALSE(label.text().contains(kEllipsis));
    EXPECT_TRUE(QString(label.text()).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')) ==
                QString(c.text).remove(QLatin1Char(' ')));
    for (const QString& line : lines)
      EXPECT_LE(label.fontMetrics().horizontalAdvance(line), label.contentsRect().width())
          << line.toStdString();
  }
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
