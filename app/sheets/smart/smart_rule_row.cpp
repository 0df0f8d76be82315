/*
 * Builds one editable row for a smart playlist rule and writes each user edit straight back into
 * the rule the row holds. The constructor fills the widgets from the rule first and connects their
 * signals last. From then on an edit updates the matching member of the rule and emits
 * ruleChanged. The rule's field decides which value editor is visible, through a mapping from
 * fields to four kinds of value, and a new field swaps the editor before the signal goes out.
 */
#include "app/sheets/smart/smart_rule_row.h"

#include <QHBoxLayout>
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/symbol_icon.h"
#include "core/model/music_platform.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr int kFieldPickerWidth = 185;
constexpr int kNarrowEditorWidth = 90;

enum class ValueKind { text, number, service, state };

// Each kind stands for one editor widget, so fields of the same kind share an editor and its
// value: yearMin and durationMaxSeconds both edit intValue.
ValueKind kindOf(SmartRuleField field) {
  switch (field) {
    case SmartRuleField::genre:
    case SmartRuleField::artist:
    case SmartRuleField::album:
      return ValueKind::text;
    case SmartRuleField::yearMin:
    case SmartRuleField::yearMax:
    case SmartRuleField::durationMinSeconds:
    case SmartRuleField::durationMaxSeconds:
      return ValueKind::number;
    case SmartRuleField::presentOn:
    case SmartRuleField::missingOn:
      return ValueKind::service;
    case SmartRuleField::isFavorite:
    case SmartRuleField::unmatched:
      return ValueKind::state;
  }
  // The switch has no default, so a compiler can warn when a new field lacks a case; a value
  // outside the enumerators falls back to the text editor.
  return ValueKind::text;
}

// The position in the list doubles as the picker's index, since the constructor adds the items in
// list order. A field missing from the list gives the list's size, one past the last item.
int positionOf(SmartRuleField field) {
  return static_cast<int>(std::distance(
      kAllSmartRuleFields.begin(), std::find(kAllSmartRuleFields.begin(), kAllSmartRuleFields.end(), field)));
}

int positionOf(MusicPlatform platform) {
  return static_cast<int>(std::distance(
      kAllMusicPlatforms.begin(), std::find(kAllMusicPlatforms.begin(), kAllMusicPlatforms.end(), platform)));
}

}  // namespace

// The members are initialised in the order the header declares them, so rule_ already holds the
// moved rule when number_ reads its intValue.
SmartRuleRow::SmartRuleRow(SmartPlaylistRule rule, QWidget* parent)
    : QWidget(parent),
      rule_(std::move(rule)),
      field_(new QComboBox(this)),
      text_(new QLineEdit(this)),
      number_(new IntegerField(rule_.intValue, this)),
      service_(new QComboBox(this)),
      state_(new QComboBox(this)),
      remove_(new QToolButton(this)) {
  setObjectName(QStringLiteral("ruleRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(8);

  field_->setObjectName(QStringLiteral("fieldPicker"));
  field_->setAccessibleName(QStringLiteral("Field"));
  field_->setFixedWidth(kFieldPickerWidth);
  for (SmartRuleField field : kAllSmartRuleFields)
    field_->addItem(qText(displayName(field)));
  field_->setCurrentIndex(positionOf(rule_.field));

  text_->setObjectName(QStringLiteral("textValue"));
  text_->setPlaceholderText(QStringLiteral("Text"));
  text_->setText(qText(rule_.textValue));

  number_->setObjectName(QStringLiteral("numberValue"));
  number_->setFixedWidth(kNarrowEditorWidth);

  service_->setObjectName(QStringLiteral("serviceValue"));
  service_->setAccessibleName(QStringLiteral("Service"));
  for (MusicPlatform platform : kAllMusicPlatforms)
    service_->addItem(qText(displayName(platform)));
  service_->setCurrentIndex(positionOf(rule_.platformValue));

  state_->setObjectName(QStringLiteral("stateValue"));
  state_->setAccessibleName(QStringLiteral("State"));
  state_->setFixedWidth(kNarrowEditorWidth);
  state_->addItem(QStringLiteral("Yes"));
  state_->addItem(QStringLiteral("No"));
  state_->setCurrentIndex(rule_.boolValue ? 0 : 1);

  remove_->setObjectName(QStringLiteral("removeRule"));
  remove_->setAccessibleName(QStringLiteral("Remove Rule"));
  remove_->setToolTip(QStringLiteral("Remove Rule"));
  remove_->setAutoRaise(true);
  remove_->setCursor(Qt::PointingHandCursor);
  remove_->setIcon(symbolIcon("minus.circle", NamedColors::red()));

  row->addWidget(field_);
  // The text field takes the free width; beside a narrower editor a stretch takes it, so that the remove
  // buttons of all rows line up at the trailing edge.
  row->addWidget(text_, 1);
  row->addWidget(number_);
  row->addWidget(service_);
  row->addWidget(state_);
  // With factor 0 the stretch yields to the visible text field's factor 1, and expands only once
  // that field is hidden.
  row->addStretch(0);
  row->addWidget(remove_);
  showEditorOfField();

  // Connected only after the pickers are filled: the first addItem on an empty combo box moves its
  // index from -1 to 0, which would overwrite the rule's field with the first in the list.
  connect(field_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 means no selection; cast to size_t it would read far outside the array.
    if (index < 0) return;
    rule_.field = kAllSmartRuleFields[static_cast<std::size_t>(index)];
    // Runs after the field is stored, because it reads rule_, and before the signal, so that
    // listeners find the new editor in place.
    showEditorOfField();
    Q_EMIT ruleChanged();
  });
  connect(text_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The composed text goes only into the rule. Writing it back to the line edit would move the
    // cursor while the user types.
    rule_.textValue = toNFC(text.toStdString());
    Q_EMIT ruleChanged();
  });
  connect(number_, &IntegerField::valueEdited, this, [this](std::int64_t value) {
    rule_.intValue = value;
    Q_EMIT ruleChanged();
  });
  connect(service_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    rule_.platformValue = kAllMusicPlatforms[static_cast<std::size_t>(index)];
    Q_EMIT ruleChanged();
  });
  connect(state_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    // Relies on the order in which the items were added: index 0 is Yes, index 1 is No.
    rule_.boolValue = index == 0;
    Q_EMIT ruleChanged();
  });
  connect(remove_, &QToolButton::clicked, this, &SmartRuleRow::removeRequested);
}

// Goes by the rule's field and not by visibility, so the answer also holds while the row itself is
// hidden.
QWidget& SmartRuleRow::valueEditor() const {
  switch (kindOf(rule_.field)) {
    case ValueKind::text:
      return *text_;
    case ValueKind::number:
      return *number_;
    case ValueKind::service:
      return *service_;
    case ValueKind::state:
      return *state_;
  }
  return *text_;
}

void SmartRuleRow::showEditorOfField() {
  const ValueKind kind = kindOf(rule_.field);
  // The number editor serves both years and durations, so its placeholder follows the field:
  // yearMax gives Year, durationMinSeconds gives Seconds.
  const bool year = rule_.field == SmartRuleField::yearMin || rule_.field == SmartRuleField::yearMax;
  number_->setPlaceholderText(year ? QStringLiteral("Year") : QStringLiteral("Seconds"));
  // An explicit hide outlasts the showing of the parent, so the three unused editors stay hidden
  // when the row first appears.
  text_->setVisible(kind == ValueKind::text);
  number_->setVisible(kind == ValueKind::number);
  service_->setVisible(kind == ValueKind::service);
  state_->setVisible(kind == ValueKind::state);
}

}  // namespace mervane
