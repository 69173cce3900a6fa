#pragma once

#include "app/features/ai_doctor/ai_doctor_view_model.h"
#include "app/features/ai_doctor/attached_evidence.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QPlainTextEdit;
class QPropertyAnimation;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace lanternwick {

class LinearProgress;
class StyledText;
struct ChatTextMeasure;

// The evidence tools around the chat that come from elsewhere or from the platform. An absent
// tool leaves its control visibly unavailable.
struct CrashDiscoveryResult;
struct DiscoveredCrashDump;

struct AiDoctorTools {
  // The system's open-file dialog: a chosen path, none on cancel; throws when it cannot open.
  std::function<std::optional<QString>(QWidget* parent, const QString& filter)> pickFile;
  // The Windows assistance panel in a dialog: its redacted report, or none.
  std::function<QCoro::Task<std::optional<std::string>>(QWidget* parent)> windowsAssistance;
  // The router review browser in a dialog: its redacted page evidence, or none.
  std::function<QCoro::Task<std::optional<std::string>>(QWidget* parent)> routerReview;
  // The crash-dump search and read; none: the machine's own folders.
  std::function<QCoro::Task<CrashDiscoveryResult>()> discoverDumps;
  std::function<QCoro::Task<QByteArray>(DiscoveredCrashDump)> readDump;
};

// The AI Doctor chat: questions about the user's own measurements, answered by the backend with
// the history, recent path evidence, the incident context, one attachment and one screenshot.
// Nothing of the conversation is kept; attachments are redacted on this machine and shown for
// review before anything is sent.
class AiDoctorSurface : public QWidget {
 public:
  AiDoctorSurface(AiDoctorViewModel& model, std::optional<std::string> incidentContext,
                  AiDoctorTools tools, QWidget* parent = nullptr);
  ~AiDoctorSurface() override;

  // Stops following the model: the view is leaving the window.
  void retire();

  // State the tests read.
  const std::vector<AiChatMessage>& messages() const { return messages_; }
  bool sending() const { return sending_; }
  const std::optional<std::string>& error() const { return error_; }
  // Drops the shown failure of the last question (the user moved on).
  void dismissError();
  const std::optional<AttachedEvidence>& attachment() const { return attachment_; }
  const std::optional<QString>& notice() const { return notice_; }
  bool hasScreenshot() const { return screenshot_.has_value(); }
  bool searchingDumps() const { return searchingDumps_; }
  bool collectingEvents() const { return collectingEvents_; }
  bool hasEvidenceForSend() const;
  QPlainTextEdit* questionField() const { return input_; }

  // The actions behind the controls.
  void send();
  void pickAttachment();
  void pickScreenshot();
  void findCrashDumps();
  void attachSystemEvents();
  void reviewAttachment();
  void clearAttachment();
  void clearScreenshot();
  void reportOutcome(std::size_t index, std::string outcome);
  // Offers an attachment as the file flows do: redacted, and shown for review first; it is
  // attached only when the review is confirmed. `cut` says
  // the text is already the first part of a longer one (a file read and cut to the limit).
  void attachText(const std::string& name, const std::string& text, bool cut = false);

 private:
  QCoro::Task<void> sendNow(std::string question);
  QCoro::Task<void> pickScreenshotNow();
  QCoro::Task<void> findCrashDumpsNow();
  QCoro::Task<void> attachSystemEventsNow();
  // Allow, Don't allow, or none when the dialog is closed without an answer.
  QCoro::Task<std::optional<bool>> askSystemEventsPermission();
  // Shows `reviewed` for review; on "Attach summary" the edited text becomes the attachment.
  QCoro::Task<void> reviewAttachmentNow(AttachedEvidence reviewed);
  QCoro::Task<void> reportOutcomeNow(std::size_t index, std::string outcome);
  QCoro::Task<void> windowsAssistanceNow();
  QCoro::Task<void> routerReviewNow();
  std::string redact(const std::string& text) const;
  void refresh();
  void rebuildMessages();
  void scrollToEnd();

  AiDoctorViewModel* model_;
  std::optional<std::string> incidentContext_;
  AiDoctorTools tools_;
  std::uint64_t listenerId_ = 0;

  std::vector<AiChatMessage> messages_;
  bool sending_ = false;
  std::optional<std::string> error_;
  std::map<std::size_t, std::string> outcomes_;
  // The answers' measured text, by their place in the conversation: a rebuild lays none out again.
  std::map<std::size_t, std::shared_ptr<const ChatTextMeasure>> measures_;
  std::optional<AttachedEvidence> attachment_;
  std::optional<QString> notice_;
  std::optional<QByteArray> screenshot_;
  bool searchingDumps_ = false;
  bool collectingEvents_ = false;

  StyledText* hint_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPointer<QPropertyAnimation> scrollAnimation_;
  QWidget* messageHolder_ = nullptr;
  LinearProgress* progress_ = nullptr;
  StyledText* errorText_ = nullptr;
  QWidget* attachmentRow_ = nullptr;
  StyledText* noticeText_ = nullptr;
  QWidget* screenshotRow_ = nullptr;
  QToolButton* attachButton_ = nullptr;
  QToolButton* eventsButton_ = nullptr;
  QToolButton* dumpButton_ = nullptr;
  QToolButton* routerButton_ = nullptr;
  QToolButton* windowsButton_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QToolButton* sendButton_ = nullptr;
};

}  // namespace lanternwick
