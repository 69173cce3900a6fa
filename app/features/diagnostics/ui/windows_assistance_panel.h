#pragma once

#include "app/core/date_time.h"
#include "app/features/diagnostics/windows_evidence_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace lanternwick {

class KitButton;
class LinearProgress;
class StyledText;

// What the panel needs around it: how to make its evidence service (on first use), the
// machine-evidence redactor of the AI doctor, and the UDP peer tool where this build has one.
struct WindowsAssistanceEnvironment {
  std::function<std::unique_ptr<WindowsEvidenceService>()> makeService;
  std::function<std::string(const std::string&)> redact;
  // Captures the public UDP peers of a process and pings each once; the finished local-only
  // text. None: the tool is not available in this build and its button is disabled.
  std::function<QCoro::Task<std::string>(std::uint32_t pid)> udpPeers;
  // The current local time (a blank crash time means now).
  std::function<DateTime()> now;
};

// The crash time the user typed: blank means `now`; ISO-8601 forms with a space allowed
// between date and time, local unless an offset is given. None when it cannot be read.
std::optional<DateTime> parseCrashMoment(const std::string& text, DateTime now);
// A process id between 1 and 4294967295, or none.
std::optional<std::uint32_t> parseProcessId(const std::string& text);
// A collected report cut to the attachment limit.
std::string fitReportToAttachment(std::string text);

// Collects one local Windows report on request, after a consent for that run, and shows it for
// review and editing before it is attached to the next AI doctor message.
class WindowsAssistancePanel : public QWidget {
 public:
  WindowsAssistancePanel(WindowsAssistanceEnvironment environment,
                         std::function<void(std::optional<std::string>)> close,
                         QWidget* parent = nullptr);

  bool busy() const { return busy_; }
  bool attachable() const { return attachable_; }
  QPlainTextEdit* reportField() const { return report_; }
  QLineEdit* crashTimeField() const { return time_; }
  QLineEdit* processIdField() const { return pid_; }
  QString errorText() const;

  // The four tools (the buttons call these).
  void collectSettings();
  void collectNetwork();
  void collectTimeline();
  void findUdpPeers();

 private:
  using Read = std::function<QCoro::Task<std::string>(WindowsEvidenceService&)>;
  QCoro::Task<void> collect(QString title, Read read);
  QCoro::Task<void> udp(std::uint32_t pid);
  QCoro::Task<bool> askConsent(QString title, QString body);
  // Shared with each running collection: a collection that outlives the panel (the dialog was
  // closed meanwhile) still resumes into a live service, and its late result is dropped.
  std::shared_ptr<WindowsEvidenceService> service();
  void setBusy(bool busy);
  void setError(std::optional<QString> text);
  void refresh();

  WindowsAssistanceEnvironment environment_;
  std::function<void(std::optional<std::string>)> close_;
  std::shared_ptr<WindowsEvidenceService> service_;
  bool busy_ = false;
  bool attachable_ = false;
  std::vector<KitButton*> tools_;
  KitButton* cancel_ = nullptr;
  KitButton* attach_ = nullptr;
  QLineEdit* time_ = nullptr;
  QLineEdit* pid_ = nullptr;
  LinearProgress* progress_ = nullptr;
  StyledText* error_ = nullptr;
  QPlainTextEdit* report_ = nullptr;
};

// Shows the panel as a dialog over `context`; completes with the text to attach, or none.
QCoro::Task<std::optional<std::string>> showWindowsAssistance(
    QPointer<QWidget> context, WindowsAssistanceEnvironment environment);

}  // namespace lanternwick
