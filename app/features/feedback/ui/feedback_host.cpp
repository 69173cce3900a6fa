#include "app/features/feedback/ui/feedback_host.h"

#include "app/l10n/app_strings.h"
#include "app/net/backend_address.h"
#include "app/core/background_work.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/text_painting.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "lanternwick/build_settings.h"
#include "app/core/signal_wait.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;

constexpr int kMaxFeedbackChars = 2000;

const QHash<QString, QStringList>& feedbackTable() {
  static const QHash<QString, QStringList> table = {
      {QStringLiteral("en"),
       {QStringLiteral("Feedback"),
        QStringLiteral("What should we fix or improve? Text or a screenshot is enough. Nothing is "
                       "sent until you choose Send."),
        QStringLiteral("What happened, or what is missing?"),
        QStringLiteral("Attach this app screen"), QStringLiteral("Remove screenshot"),
        QStringLiteral("Could not complete that. Please try again."),
        QStringLiteral("Your feedback was saved, but the screenshot could not be attached."),
        QStringLiteral("Thanks. Your feedback has been saved for review.")}},
      {QStringLiteral("es"),
       {QStringLiteral("Comentarios"),
        QStringLiteral(
            "¿Qué deberíamos arreglar o mejorar? Basta con un texto o una captura. No se "
            "envía nada hasta que elijas Enviar."),
        QStringLiteral("¿Qué pasó o qué falta?"),
        QStringLiteral("Adjuntar esta pantalla de la app"), QStringLiteral("Quitar captura"),
        QStringLiteral("No se pudo completar. Inténtalo de nuevo."),
        QStringLiteral("Tus comentarios se guardaron, pero no se pudo adjuntar la captura."),
        QStringLiteral("Gracias. Tus comentarios se guardaron para revisarlos.")}},
      {QStringLiteral("de"),
       {QStringLiteral("Feedback"),
        QStringLiteral("Was sollen wir beheben oder verbessern? Text oder ein Screenshot genügt. "
                       "Nichts wird gesendet, bevor Sie Senden wählen."),
        QStringLiteral("Was ist passiert oder was fehlt?"),
        QStringLiteral("Diesen App-Bildschirm anhängen"), QStringLiteral("Screenshot entfernen"),
        QStringLiteral("Das hat nicht geklappt. Bitte versuchen Sie es erneut."),
        QStringLiteral("Ihr Feedback wurde gespeichert, aber der Screenshot konnte nicht angehängt "
                       "werden."),
        QStringLiteral("Danke. Ihr Feedback wurde zur Prüfung gespeichert.")}},
      {QStringLiteral("fr"),
       {QStringLiteral("Commentaires"),
        QStringLiteral("Que devrions-nous corriger ou améliorer ? Un texte ou une capture suffit. "
                       "Rien n'est envoyé tant que vous n'avez pas choisi Envoyer."),
        QStringLiteral("Que s'est-il passé, ou que manque-t-il ?"),
        QStringLiteral("Joindre cet écran de l'app"), QStringLiteral("Retirer la capture"),
        QStringLiteral("Impossible de terminer. Veuillez réessayer."),
        QStringLiteral("Vos commentaires ont été enregistrés, mais la capture n'a pas pu être "
                       "jointe."),
        QStringLiteral("Merci. Vos commentaires ont été enregistrés pour examen.")}},
      {QStringLiteral("it"),
       {QStringLiteral("Feedback"),
        QStringLiteral("Cosa dovremmo correggere o migliorare? Basta un testo o uno screenshot. "
                       "Non viene inviato nulla finché non scegli Invia."),
        QStringLiteral("Cosa è successo, o cosa manca?"),
        QStringLiteral("Allega questa schermata dell'app"), QStringLiteral("Rimuovi screenshot"),
        QStringLiteral("Impossibile completare. Riprova."),
        QStringLiteral("Il tuo feedback è stato salvato, ma non è stato possibile allegare lo "
                       "screenshot."),
        QStringLiteral("Grazie. Il tuo feedback è stato salvato per la revisione.")}},
      {QStringLiteral("pt"),
       {QStringLiteral("Feedback"),
        QStringLiteral("O que devemos corrigir ou melhorar? Basta um texto ou uma captura de tela. "
                       "Nada é enviado até escolher Enviar."),
        QStringLiteral("O que aconteceu, ou o que falta?"),
        QStringLiteral("Anexar este ecrã da app"), QStringLiteral("Remover captura"),
        QStringLiteral("Não foi possível concluir. Tente novamente."),
        QStringLiteral("O seu feedback foi guardado, mas não foi possível anexar a captura."),
        QStringLiteral("Obrigado. O seu feedback foi guardado para análise.")}},
      {QStringLiteral("id"),
       {QStringLiteral("Masukan"),
        QStringLiteral("Apa yang perlu kami perbaiki atau tingkatkan? Teks atau tangkapan layar "
                       "sudah cukup. Tidak ada yang dikirim sampai Anda memilih Kirim."),
        QStringLiteral("Apa yang terjadi, atau apa yang kurang?"),
        QStringLiteral("Lampirkan layar aplikasi ini"), QStringLiteral("Hapus tangkapan layar"),
        QStringLiteral("Tidak dapat menyelesaikannya. Silakan coba lagi."),
        QStringLiteral("Masukan Anda tersimpan, tetapi tangkapan layar tidak dapat dilampirkan."),
        QStringLiteral("Terima kasih. Masukan Anda telah disimpan untuk ditinjau.")}},
      {QStringLiteral("ru"),
       {QStringLiteral("Отзыв"),
        QStringLiteral(
            "Что нам исправить или улучшить? Достаточно текста или снимка экрана. Ничего "
            "не отправляется, пока вы не нажмёте «Отправить»."),
        QStringLiteral("Что произошло или чего не хватает?"),
        QStringLiteral("Приложить этот экран приложения"), QStringLiteral("Удалить снимок"),
        QStringLiteral("Не удалось выполнить. Попробуйте ещё раз."),
        QStringLiteral("Ваш отзыв сохранён, но снимок экрана приложить не удалось."),
        QStringLiteral("Спасибо. Ваш отзыв сохранён для рассмотрения.")}},
      {QStringLiteral("tr"),
       {QStringLiteral("Geri bildirim"),
        QStringLiteral(
            "Neyi düzeltmeli veya iyileştirmeliyiz? Metin ya da ekran görüntüsü yeterli. "
            "Gönder'i seçene kadar hiçbir şey gönderilmez."),
        QStringLiteral("Ne oldu ya da ne eksik?"), QStringLiteral("Bu uygulama ekranını ekle"),
        QStringLiteral("Ekran görüntüsünü kaldır"),
        QStringLiteral("Bu tamamlanamadı. Lütfen tekrar deneyin."),
        QStringLiteral("Geri bildiriminiz kaydedildi, ancak ekran görüntüsü eklenemedi."),
        QStringLiteral("Teşekkürler. Geri bildiriminiz inceleme için kaydedildi.")}},
  };
  return table;
}

// The wide floating button: the feedback glyph and the label on a pill.
class FeedbackButton : public QAbstractButton {
 public:
  explicit FeedbackButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("feedback-button"));
    setText(label);
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
  }
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(textWidth(text(), style()))) + 14 + 16 + 8 + 16, 36};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(pill, lwColor(C::surface));
    if (underMouse() || hasFocus()) painter.fillPath(pill, lwTint(C::textPrimary, 0.05));
    painter.setPen(QPen(lwColor(C::borderStrong), 1));
    painter.drawPath(pill);
    paintShellGlyph(painter, ShellGlyph::feedback, QRectF(14, (height() - 16) / 2.0, 16, 16),
                    lwColor(C::textBody));
    const LineBox line = lineBox(style());
    drawTextLine(painter, text(), style(), QPointF(14 + 16 + 8, (height() - line.height()) / 2));
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }

 private:
  static TextStyle style() { return LanternwickType::listRow().withColor(C::textSecondary); }
};

// The body of the feedback dialog; it changes with its state and keeps nothing after it closes.
class FeedbackForm : public QWidget {
 public:
  FeedbackForm(const QStringList& copy, QString screen, FeedbackHost* host,
               std::function<void(const std::string&)> onEvent)
      : copy_(copy), screen_(std::move(screen)), host_(host), onEvent_(std::move(onEvent)) {
    setObjectName(QStringLiteral("feedback-form"));
    auto stack = column(this);
    prompt_ = styledText(copy_[1], LanternwickType::bodyPanel());
    stack.add(prompt_).space(12);
    field_ = new QPlainTextEdit;
    field_->setObjectName(QStringLiteral("feedback-text"));
    field_->setPlaceholderText(copy_[2]);
    field_->setTabChangesFocus(true);
    const QFontMetrics metrics(LanternwickType::bodyPanel().font());
    field_->setMinimumHeight(metrics.lineSpacing() * 3 + 20);
    field_->setMaximumHeight(metrics.lineSpacing() * 5 + 20);
    field_->setFont(LanternwickType::bodyPanel().font());
    field_->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: #060B14; color: #F4F2ED; border: 1px solid #2A2A32;"
        " border-radius: 8px; padding: 6px 8px; }"
        "QPlainTextEdit:focus { border-color: #22D3EE; }"));
    QObject::connect(field_, &QPlainTextEdit::textChanged, this, [this] { onTextChanged(); });
    stack.add(field_).space(10);
    attach_ = new SecondaryAction(
        copy_[3], shellGlyphIcon(ShellGlyph::screenshot),
        [this] { startDetached(takeScreenshot()); }, 38);
    attach_->setObjectName(QStringLiteral("feedback-attach"));
    stack.add(attach_, 0, Qt::AlignLeft);
    preview_ = new QLabel;
    preview_->setObjectName(QStringLiteral("feedback-preview"));
    preview_->setFixedHeight(140);
    preview_->setAccessibleName(copy_[3]);
    stack.add(preview_, 0, Qt::AlignLeft);
    remove_ = new KitButton(
        KitButton::Kind::text, copy_[4], QIcon(),
        [this] {
          screenshot_.reset();
          refresh();
        },
        34);
    remove_->setObjectName(QStringLiteral("feedback-remove"));
    stack.add(remove_, 0, Qt::AlignLeft);
    progress_ = new LinearProgress(std::nullopt);
    stack.space(8).add(progress_);
    error_ = styledText(copy_[5], LanternwickType::bodyPanel().withColor(C::bad), 0,
                        QStringLiteral("feedback-error"));
    stack.space(6).add(error_);
    thanks_ =
        styledText(copy_[7], LanternwickType::bodyPanel(), 0, QStringLiteral("feedback-thanks"));
    notAttached_ = styledText(copy_[6], LanternwickType::interpretation(), 0,
                              QStringLiteral("feedback-not-attached"));
    stack.add(thanks_).space(6).add(notAttached_);
    field_->setFocus(Qt::OtherFocusReason);
  }

  void setDialog(ShellDialog* dialog) {
    dialog_ = dialog;
    refresh();
  }

  bool canSend() const {
    return !busy_ && !sent_ && (!field_->toPlainText().trimmed().isEmpty() || screenshot_);
  }

  QCoro::Task<void> send() {
    QPointer<FeedbackForm> self(this);
    busy_ = true;
    hasError_ = false;
    refresh();
    const QString text = field_->toPlainText();
    try {
      FeedbackService* service = host_ ? host_->service() : nullptr;
      if (!service) throw std::runtime_error("The feedback button has no feedback service.");
      auto task = service->send(screen_.toStdString(), screenshot_, text.toStdString());
      const bool accepted = co_await std::move(task);
      if (!self) co_return;
      onEvent_("feedback.sent");
      sent_ = true;
      if (screenshot_) screenshotAccepted_ = accepted;
    } catch (...) {
      if (!self) co_return;
      onEvent_("feedback.send_failed");
      hasError_ = true;
    }
    busy_ = false;
    refresh();
  }

  void refresh() {
    const bool before = !sent_;
    prompt_->setVisible(before);
    field_->setVisible(before);
    field_->setEnabled(!busy_);
    attach_->setVisible(before && !screenshot_);
    attach_->setEnabled(!busy_);
    preview_->setVisible(before && screenshot_.has_value());
    remove_->setVisible(before && screenshot_.has_value());
    remove_->setEnabled(!busy_);
    progress_->setVisible(busy_);
    error_->setVisible(hasError_);
    if (hasError_) error_->setAccessibleDescription(copy_[5]);
    thanks_->setVisible(sent_);
    notAttached_->setVisible(sent_ && !screenshotAccepted_);
    if (dialog_) {
      if (KitButton* sendButton = dialog_->button(QStringLiteral("feedback-send"))) {
        sendButton->setVisible(before);
        sendButton->setEnabled(canSend());
      }
      if (KitButton* close = dialog_->button(QStringLiteral("feedback-close"))) {
        close->setEnabled(!busy_);
      }
    }
  }

  QPlainTextEdit* field() const { return field_; }

 private:
  void onTextChanged() {
    QString text = field_->toPlainText();
    if (text.size() > kMaxFeedbackChars) {
      // The field refuses characters past the limit.
      text.truncate(kMaxFeedbackChars);
      const QSignalBlocker block(field_);
      field_->setPlainText(text);
      QTextCursor cursor = field_->textCursor();
      cursor.movePosition(QTextCursor::End);
      field_->setTextCursor(cursor);
    }
    if (!startedReported_) {
      startedReported_ = true;
      onEvent_("feedback.started");
    }
    refresh();
  }

  QCoro::Task<void> takeScreenshot() {
    QPointer<FeedbackForm> self(this);
    busy_ = true;
    hasError_ = false;
    refresh();
    std::optional<QByteArray> png;
    if (host_) {
      auto task = host_->capture();
      png = co_await std::move(task);
    }
    if (!self) co_return;
    if (png) {
      screenshot_ = png;
      QImage image;
      image.loadFromData(*png, "PNG");
      preview_->setPixmap(QPixmap::fromImage(image.scaledToHeight(140, Qt::SmoothTransformation)));
      onEvent_("feedback.screenshot_added");
    } else {
      hasError_ = true;
    }
    busy_ = false;
    refresh();
  }

  QStringList copy_;
  QString screen_;
  QPointer<FeedbackHost> host_;
  std::function<void(const std::string&)> onEvent_;
  QPointer<ShellDialog> dialog_;
  StyledText* prompt_;
  QPlainTextEdit* field_;
  KitButton* attach_;
  QLabel* preview_;
  KitButton* remove_;
  LinearProgress* progress_;
  StyledText* error_;
  StyledText* thanks_;
  StyledText* notAttached_;
  std::optional<QByteArray> screenshot_;
  bool busy_ = false;
  bool sent_ = false;
  bool hasError_ = false;
  bool startedReported_ = false;
  bool screenshotAccepted_ = true;
};

}  // namespace

const QStringList& feedbackCopy(const QString& languageCode) {
  const auto& table = feedbackTable();
  const QString language =
      languageCode.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
  const auto it = table.constFind(language);
  return it != table.constEnd() ? *it : *table.constFind(QStringLiteral("en"));
}

std::unique_ptr<FeedbackService> makeProgramFeedbackService(
    std::shared_ptr<DesktopBillingIdentityStore> identityStore) {
  return std::make_unique<FeedbackService>(
      usableBackendBaseUrl(build_settings::kBackendBaseUrl,
                           build_settings::kAllowLoopbackHttpBackend),
      std::move(identityStore));
}

FeedbackHost::FeedbackHost(QWidget* content, std::function<QString()> screenName,
                           std::function<void(const std::string&)> onEvent,
                           FeedbackServiceFactory makeService)
    : QObject(content),
      content_(content),
      screenName_(std::move(screenName)),
      onEvent_(std::move(onEvent)),
      service_(makeService ? makeService() : makeProgramFeedbackService(nullptr)) {
  const auto strings = appStrings(content);
  const QStringList& copy = feedbackCopy(qs(strings->localeName()));
  button_ = new FeedbackButton(copy[0], content);
  QObject::connect(button_, &QAbstractButton::clicked, this, [this] { open(); });
  button_->show();
  if (onEvent_) onEvent_("feedback.shown");
  place();
}

FeedbackHost::~FeedbackHost() {
  if (service_) service_->dispose();
}

void FeedbackHost::setLift(int lift) {
  lift_ = lift;
}

void FeedbackHost::place() {
  // Inside the strip the shell keeps free below the section.
  const int bottom = (kStripHeight - button_->height()) / 2 + lift_;
  button_->move(content_->width() - 16 - rightInset_ - button_->width(),
                content_->height() - bottom - button_->height());
  button_->raise();
}

void FeedbackHost::open() {
  if (dialog_) return;
  if (onEvent_) onEvent_("feedback.opened");
  const auto strings = appStrings(content_);
  const QStringList& copy = feedbackCopy(qs(strings->localeName()));
  auto* form = new FeedbackForm(
      copy, screenName_ ? screenName_() : QString(), this,
      onEvent_ ? onEvent_ : [](const std::string&) {});
  QPointer<FeedbackForm> formGuard(form);
  auto* dialog = new ShellDialog(content_, copy[0], form,
                                 {ShellDialog::Button{qs(strings->feedbackDialogClose()),
                                                      false,
                                                      false,
                                                      QStringLiteral("feedback-close"),
                                                      {},
                                                      false,
                                                      {}},
                                  ShellDialog::Button{qs(strings->deskSend()),
                                                      true,
                                                      true,
                                                      QStringLiteral("feedback-send"),
                                                      [formGuard] {
                                                        if (formGuard && formGuard->canSend())
                                                          startDetached(formGuard->send());
                                                      },
                                                      true,
                                                      {}}},
                                 true, 420);
  dialog->setObjectName(QStringLiteral("feedback-dialog"));
  form->setDialog(dialog);
  form->field()->setFocus(Qt::OtherFocusReason);
  dialog_ = dialog;
  // Marked closed when the dialog ends, however it ends.
  QObject::connect(dialog, &QObject::destroyed, this, [this] { dialog_ = nullptr; });
  QObject::connect(dialog, &ShellDialog::finished, this, [this](bool) { dialog_ = nullptr; });
}

QCoro::Task<std::optional<QByteArray>> FeedbackHost::capture() {
  QPointer<FeedbackHost> self(this);
  // After the current frame.
  co_await sleepFor(std::chrono::milliseconds(0));
  if (!self || !content_) co_return std::nullopt;
  const bool buttonVisible = button_->isVisible();
  const bool dialogVisible = dialog_ && dialog_->isVisible();
  button_->setVisible(false);
  if (dialogVisible) dialog_->setVisible(false);
  const QImage image = content_->grab().toImage();
  button_->setVisible(buttonVisible);
  if (dialogVisible) dialog_->setVisible(true);
  if (image.isNull()) co_return std::nullopt;
  for (const double ratio : {1.0, 0.6, 0.4}) {
    const QImage scaled = ratio == 1.0
                              ? image
                              : image.scaled(static_cast<int>(image.width() * ratio),
                                             static_cast<int>(image.height() * ratio),
                                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (scaled.save(&buffer, "PNG") && bytes.size() <= kMaxFeedbackScreenshotBytes) {
      co_return bytes;
    }
  }
  co_return std::nullopt;
}

}  // namespace lanternwick
