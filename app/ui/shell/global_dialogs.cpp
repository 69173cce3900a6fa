/*
 * Builds the modal content a user must accept before system settings are changed, as one dialog
 * with a scrolling body. The body is stacked from styled text, bullet rows, two check boxes and a
 * link to the terms page, then placed in a scroll area and given to the dialog. The agree button
 * follows the two boxes through one shared lambda that runs on each toggle. What happens after
 * agreeing or cancelling is left to the caller, which receives the dialog.
 */
#include "app/ui/shell/global_dialogs.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/text_painting.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Builds one list line as a row with the bullet and the text as separate items. The text alone
// takes the stretch, so wrapped lines stay to the right of the bullet.
QWidget* bullet(QString text) {
  // The catalogue's lines bring their own "  \u2022  " lead; the row draws the bullet itself, with
  // a hanging indent, so the lead is dropped (else each line shows two bullets).
  text = text.trimmed();
  // The trim above has to come first, since the check looks at the first character only: "  •
  // Registry" becomes "• Registry" and then "Registry". A line without a lead passes through
  // unchanged.
  if (text.startsWith(QChar(0x2022))) text = text.mid(1).trimmed();
  auto line = row();
  line.add(styledText(QStringLiteral("\u2022"), LanternwickType::bodyPanel(), 1), 0, Qt::AlignTop);
  line.space(8);
  line.add(styledText(text, LanternwickType::bodyPanel()), 1);
  return line.widget();
}

// An underlined cyan text that opens a page.
class LinkText : public QAbstractButton {
 public:
  LinkText(const QString& text, double size) : size_(size) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
  }
  QSize sizeHint() const override {
    // The text size is rounded up so that a fractional width is not cut, then 2 pixels are added:
    // a text 80.3 wide asks for 83. The extra height makes room for the 1 pixel offset used when
    // painting.
    return {static_cast<int>(std::ceil(textWidth(text(), style()))) + 2,
            static_cast<int>(std::ceil(lineBox(style()).height())) + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const double w = drawTextLine(painter, text(), style(), QPointF(0, 1));
    const LineBox box = lineBox(style());
    // The underline is as wide as the text that was drawn, not as the widget, so a stretched link
    // shows no line past its last letter. It lies 2 pixels under the baseline, counted from the
    // same 1 pixel offset as the text.
    painter.fillRect(QRectF(0, 1 + box.ascent + 2, w, 1), lwColor(C::accent));
  }

 private:
  TextStyle style() const {
    return LanternwickType::listRow().withSize(size_).withColor(C::accent);
  }
  double size_;
};

}  // namespace

ShellDialog* showConsentDialog(QWidget* context) {
  // The reference s points into strings, so strings has to stay a named local for as long as the
  // texts are read.
  const auto strings = appStrings(context);
  const AppLocalizations& s = *strings;
  auto body = column();
  body.add(styledText(qs(s.deskConsentWillModify()), LanternwickType::bodyPanel().withWeight(600)));
  body.space(8);
  for (const std::string& line : {s.deskConsentWindowsRegistry(), s.deskConsentAdapterProperties(),
                                  s.deskConsentTcpIpSettings(), s.deskConsentPowerManagement()}) {
    body.add(bullet(qs(line)));
  }
  body.space(12);
  body.add(
      styledText(qs(s.deskConsentSafetyMeasures()), LanternwickType::bodyPanel().withWeight(600)));
  body.space(4);
  for (const std::string& line :
       {s.deskConsentAdminPrivileges(), s.deskConsentBackupCreated(), s.deskConsentRestoreAnyTime(),
        s.deskConsentUnsupportedSkipped()}) {
    body.add(bullet(qs(line)));
  }
  body.space(16);
  auto* understand = new KitCheckBox(qs(s.deskConsentUnderstandCheckbox()), std::nullopt, 13);
  understand->setObjectName(QStringLiteral("consent-understand"));
  body.add(understand);
  body.space(8);
  auto* read = new KitCheckBox(qs(s.deskConsentIHaveReadThe()), std::nullopt, 13);
  read->setObjectName(QStringLiteral("consent-read-terms"));
  read->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // The box is held to the width of its label so that the terms link follows directly after it and
  // the two read as one sentence. A label 100.2 wide gives 129 after rounding up, plus 4, so 133.
  // The font size 13 must match the one given to the check box.
  read->setFixedWidth(
      static_cast<int>(std::ceil(28 + textWidth(qs(s.deskConsentIHaveReadThe()),
                                                LanternwickType::listRow().withSize(13)))) +
      4);
  auto* terms = new LinkText(qs(s.deskTermsOfService()), 13);
  terms->setObjectName(QStringLiteral("consent-terms-link"));
  QObject::connect(terms, &QAbstractButton::clicked, terms, [] {
    // The page opens in the browser through the platform's URL handler; nothing waits for it.
    if (const auto page = makerWebPage(QStringLiteral("/terms"))) openWebAddress(*page);
  });
  auto termsRow = row();
  termsRow.add(read, 0, Qt::AlignTop).add(terms, 0, Qt::AlignTop).stretch();
  body.add(termsRow.widget());

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  body.widget()->setAutoFillBackground(false);
  scroll->setWidget(body.widget());
  // Short content is shown whole and long content scrolls: a body 300 high asks for 300, one 600
  // high asks for 420.
  scroll->setMinimumHeight(std::min(420, body.widget()->sizeHint().height()));

  auto* dialog = new ShellDialog(
      context, qs(s.deskConsentDialogTitle()), scroll,
      {ShellDialog::Button{
           qs(s.deskCancel()), false, false, QStringLiteral("consent-cancel"), {}, false, {}},
       ShellDialog::Button{qs(s.deskIAgreeAndContinue()),
                           true,
                           true,
                           QStringLiteral("consent-agree"),
                           {},
                           false,
                           {}}},
      false, 520);
  dialog->setObjectName(QStringLiteral("consent-dialog"));
  // The button is looked up by the name given in the list above, so both strings have to change
  // together.
  KitButton* agree = dialog->button(QStringLiteral("consent-agree"));
  // The lambda below runs only when a box is toggled, so the starting state has to be set here.
  agree->setEnabled(false);
  auto sync = [agree, understand, read] {
    agree->setEnabled(understand->isChecked() && read->isChecked());
  };
  // The agree button is the context object of both connections, so they end with it and the lambda
  // can't reach a deleted button.
  QObject::connect(understand, &QAbstractButton::toggled, agree, sync);
  QObject::connect(read, &QAbstractButton::toggled, agree, sync);
  return dialog;
}

}  // namespace lanternwick
