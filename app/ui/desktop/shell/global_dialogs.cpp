/*
 * Builds three shell dialogs: the consent before system settings change, an available update, and
 * the request for administrator rights. Each builder stacks its texts and boxes in a column, hands
 * the result and a list of buttons to a new ShellDialog and returns that dialog without waiting
 * for an answer. The buttons carry object names, which is how the consent builder finds its agree
 * button again. askAdminPermission is the coroutine among them: it opens the administrator dialog,
 * suspends until the answer arrives and returns it together with the state of the checkbox.
 */
#include "app/ui/desktop/shell/global_dialogs.h"

#include "app/l10n/app_strings.h"
#include "app/ui/app_theme.h"
#include "app/ui/design_system/lanternwick_tokens.h"
#include "app/ui/design_system/styled_text.h"
#include "app/ui/design_system/text_painting.h"
#include "app/ui/desktop/desktop_ui_support.h"
#include "app/ui/desktop/shell/shell_glyphs.h"
#include "app/ui/desktop/surfaces/surface_actions.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// The dot is aligned to the top so that it stays beside the first line when the text wraps, and
// the text's stretch of 1 gives it the rest of the row's width.
QWidget* bullet(const QString& text) {
  auto line = row();
  line.add(styledText(QStringLiteral("\u2022"), LanternwickType::bodyPanel(), 1), 0, Qt::AlignTop);
  line.space(8);
  line.add(styledText(text, LanternwickType::bodyPanel()), 1);
  return line.widget();
}

// An underlined cyan text that opens a page.
class LinkText : public QAbstractButton {
 public:
  // The text is kept as the button's own text, which sizeHint and paintEvent read back. Strong
  // focus lets the keyboard reach the link by Tab as well as by click.
  LinkText(const QString& text, double size) : size_(size) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
  }
  // Rounds the measured text up to whole pixels, so a width of 70.3 becomes 71 plus 2. The extra
  // pixels leave room for the offset of 1 at which paintEvent draws the line.
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(textWidth(text(), style()))) + 2,
            static_cast<int>(std::ceil(lineBox(style()).height())) + 2};
  }

 protected:
  // The underline takes the width that drawTextLine returns, so it ends where the drawn text ends.
  // Its top lies 2 pixels below the text's baseline.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const double w = drawTextLine(painter, text(), style(), QPointF(0, 1));
    const LineBox box = lineBox(style());
    painter.fillRect(QRectF(0, 1 + box.ascent + 2, w, 1), lwColor(C::accent));
  }

 private:
  // Measuring and painting both go through this style, so a change here keeps the size hint and
  // the drawn text in step.
  TextStyle style() const {
    return LanternwickType::listRow().withSize(size_).withColor(C::accent);
  }
  double size_;
};

}  // namespace

ShellDialog* showConsentDialog(QWidget* context) {
  // s refers to the object that strings points to, so strings has to stay alive as long as s is
  // used.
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
  // The fixed width lets the link follow the label directly: 28 pixels beside the label, the
  // label's measured width, rounded up together, and 4 to spare. A label of 150.2 pixels gives
  // ceil(178.2) + 4 = 183. The size 13 measured here has to match the 13 passed to the box.
  read->setFixedWidth(
      static_cast<int>(std::ceil(28 + textWidth(qs(s.deskConsentIHaveReadThe()),
                                                LanternwickType::listRow().withSize(13)))) +
      4);
  auto* terms = new LinkText(qs(s.deskTermsOfService()), 13);
  terms->setObjectName(QStringLiteral("consent-terms-link"));
  // If makerWebPage yields no page, the click does nothing.
  QObject::connect(terms, &QAbstractButton::clicked, terms, [] {
    // The page opens in the browser through the platform's URL handler; nothing waits for it.
    if (const auto page = makerWebPage(QStringLiteral("/terms"))) openWebAddress(*page);
  });
  auto termsRow = row();
  termsRow.add(read, 0, Qt::AlignTop).add(terms, 0, Qt::AlignTop).stretch();
  body.add(termsRow.widget());

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The body follows the viewport's width, so long texts wrap instead of running under the edge,
  // where no horizontal bar could reach them.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  body.widget()->setAutoFillBackground(false);
  scroll->setWidget(body.widget());
  // A short body asks for its own height, a long one for no more than 420 pixels and scrolls
  // beyond that: a hint of 300 gives 300, a hint of 600 gives 420.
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
  // The lookup uses the object name given to the button above, so the two strings must be changed
  // together.
  KitButton* agree = dialog->button(QStringLiteral("consent-agree"));
  agree->setEnabled(false);
  // Reads both boxes on every toggle, so the order of ticking does not matter and clearing either
  // box disables the button again.
  auto sync = [agree, understand, read] {
    agree->setEnabled(understand->isChecked() && read->isChecked());
  };
  // agree is the context object of both connections, so they end when the button is destroyed and
  // sync is not called with a dead pointer to it.
  QObject::connect(understand, &QAbstractButton::toggled, agree, sync);
  QObject::connect(read, &QAbstractButton::toggled, agree, sync);
  return dialog;
}

ShellDialog* showUpdateAvailableDialog(QWidget* context, const QString& currentVersion,
                                       std::function<void(DesktopUpdateBuild)> install,
                                       std::function<void(QString)> link,
                                       const DesktopUpdateResult& result) {
  // A critical result changes the title, the header's icon and colour and the wording of the
  // dismiss button, and it is the condition for showing the message box.
  const bool critical = result.state == DesktopUpdateState::critical;
  const auto strings = appStrings(context);
  const AppLocalizations& s = *strings;
  const ThemeData& theme = AppTheme::shared();
  auto body = column();
  // The manifest, the message and the build are each optional, and each missing one just drops its
  // own part of the dialog.
  if (result.manifest) {
    body.add(styledText(qs(s.accountUpdateVersionInfo(result.manifest->latestVersion,
                                                      currentVersion.toStdString())),
                        LanternwickType::bodyPanel(), 0, QStringLiteral("update-version")));
  }
  // A message that comes with a result of any other state is not shown.
  if (critical && result.message && !result.message->empty()) {
    auto* box = new FrameBox(lwTint(theme.colorScheme.errorContainer, 0.35), std::nullopt, 8);
    box->setObjectName(QStringLiteral("update-message"));
    auto inner = column(box);
    inner.boxLayout()->setContentsMargins(12, 12, 12, 12);
    inner.add(
        styledText(qs(*result.message), LanternwickType::bodyPanel().withColor(C::textPrimary)));
    body.space(12).add(box);
  }
  if (result.build) {
    body.space(12).add(
        styledText(qs(s.accountUpdateBuildLine(upperFor(s, result.build->format).toStdString(),
                                               result.build->size)),
                   LanternwickType::interpretation(), 1, QStringLiteral("update-build")));
  }
  body.space(12).add(
      styledText(qs(s.accountUpdateVerifiedHint()), LanternwickType::interpretation()));

  std::vector<ShellDialog::Button> buttons;
  if (result.manifest) {
    // The address is copied into a string because the button's callback runs later, when the
    // result passed by reference may no longer exist.
    const QString notes = result.manifest->releaseNotesUrl.toString();
    buttons.push_back({qs(s.accountUpdateWhatsNew()),
                       false,
                       false,
                       QStringLiteral("update-whats-new"),
                       [link, notes] {
                         if (link) link(notes);
                       },
                       true,
                       {}});
  }
  buttons.push_back({qs(critical ? s.accountUpdateNotNow() : s.accountUpdateLater()),
                     false,
                     false,
                     QStringLiteral("update-later"),
                     {},
                     false,
                     {}});
  // Without a build there is nothing to install, so the download button is left out and the dialog
  // only informs.
  if (result.build) {
    buttons.push_back({qs(s.accountUpdateDownloadVerify()),
                       true,
                       true,
                       QStringLiteral("update-download"),
                       {},
                       false,
                       shellGlyphIcon(ShellGlyph::verified)});
  }
  auto* dialog = new ShellDialog(
      context, qs(critical ? s.accountUpdateRequiredTitle() : s.deskUpdateAvailable()),
      body.widget(), std::move(buttons), true, 480);
  dialog->setObjectName(QStringLiteral("update-dialog"));
  dialog->setHeaderIcon(shellGlyphIcon(critical ? ShellGlyph::warning : ShellGlyph::systemUpdate),
                        critical ? theme.colorScheme.error : theme.colorScheme.primary);
  if (result.build) {
    // The dialog closes first; the install starts after it answered yes.
    const DesktopUpdateBuild build = *result.build;
    // The build is captured by value for the same reason as the notes address. With context as the
    // receiver, the connection ends if that widget is destroyed, and the install is then not
    // started.
    QObject::connect(dialog, &ShellDialog::finished, context, [install, build](bool yes) {
      if (yes && install) install(build);
    });
  }
  return dialog;
}

// An empty optional selects the default body, whereas an empty string inside it would be shown as
// it is. The caller gets the dialog back and can follow the checkbox through boxOut.
ShellDialog* showAdminDialog(QWidget* context, std::optional<QString> description,
                             bool alwaysInitially, KitCheckBox** boxOut) {
  const auto strings = appStrings(context);
  auto body = column();
  body.add(styledText(description.value_or(QString::fromUtf8(kAdminDialogDefaultBody)),
                      LanternwickType::bodyPanel(), 0, QStringLiteral("admin-body")));
  body.space(12);
  auto* box = new KitCheckBox(QStringLiteral("Always run Lanternwick as administrator"),
                              QStringLiteral("Windows asks each time Lanternwick starts. Turn it "
                                             "off in Settings."));
  box->setObjectName(QStringLiteral("always-run-as-admin"));
  box->setChecked(alwaysInitially);
  body.add(box);
  // The pointer is lent, not given: the box sits in the dialog's body and is destroyed with it.
  if (boxOut) *boxOut = box;
  auto* dialog = new ShellDialog(
      context, QStringLiteral("Administrator permission needed"), body.widget(),
      {ShellDialog::Button{
           qs(strings->deskCancel()), false, false, QStringLiteral("admin-cancel"), {}, false, {}},
       ShellDialog::Button{qs(strings->optimizerRelaunchElevated()),
                           true,
                           true,
                           QStringLiteral("admin-relaunch"),
                           {},
                           false,
                           {}}});
  dialog->setObjectName(QStringLiteral("admin-dialog"));
  return dialog;
}

QCoro::Task<AdminDialogAnswer> askAdminPermission(QWidget* context,
                                                  std::optional<QString> description,
                                                  bool alwaysInitially) {
  KitCheckBox* box = nullptr;
  QPointer<ShellDialog> dialog =
      showAdminDialog(context, std::move(description), alwaysInitially, &box);
  QPointer<KitCheckBox> guard(box);
  // Starts from the initial state because toggled fires only on a change; a box that is left alone
  // reports the value it was opened with.
  bool always = alwaysInitially;
  // Recording each toggle in a local means the answer does not have to read the box after the
  // dialog has finished. The lambda holds a reference to a variable in the coroutine's frame.
  const auto connection =
      QObject::connect(box, &QAbstractButton::toggled, box, [&always](bool on) { always = on; });
  const bool relaunch = co_await dialogAnswer(dialog);
  // The connection has to be cut before the coroutine returns, since the variable it writes to
  // ends with the frame.
  QObject::disconnect(connection);
  co_return AdminDialogAnswer{relaunch, always};
}

}  // namespace lanternwick
