#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One answer of the ping monitor: latency 0 when the ping failed; jitter and loss over the
// monitor's last 20 results.
struct PingSample {
  std::chrono::system_clock::time_point at{};
  double latencyMs = 0;
  bool success = false;
  double jitterMs = 0;
  double lossPercent = 0;
};

// The shared ping monitor as the live screens need it: held by owner keys (it pings while at
// least one owner holds it), its target, its latest sample and a stream of new samples.
class LivePingSource {
 public:
  using Listener = std::function<void(const PingSample&)>;
  virtual ~LivePingSource() = default;
  virtual void acquire(const std::string& owner) = 0;
  virtual void release(const std::string& owner) = 0;
  virtual std::string target() const = 0;
  virtual std::optional<PingSample> latest() const = 0;
  virtual int addSampleListener(Listener listener) = 0;
  virtual void removeSampleListener(int id) = 0;
};

// The two targets the live ping may use.
inline constexpr const char* kPingTargets[] = {"8.8.8.8", "1.1.1.1"};

// The header's latency strip: label, a sparkline of the last 60 latencies, the newest latency and
// a drop-down of the two targets. It holds the monitor under "live-ping-strip" while it exists.
class LivePingStrip : public QAbstractButton {
 public:
  static constexpr std::size_t kMaxSamples = 60;

  // `source` may be null: the strip then shows its empty state for `target`.
  LivePingStrip(LivePingSource* source, std::string target,
                std::function<void(std::string)> setTarget, bool loaded, QWidget* parent = nullptr);
  ~LivePingStrip() override;

  void setLoaded(bool loaded);
  // Takes a sample as the monitor's stream delivers it.
  void addSample(const PingSample& sample);

  const std::deque<double>& samples() const { return samples_; }
  // The newest ping got no answer.
  bool lost() const { return lost_; }
  QColor stripColor() const;
  QString labelText() const;
  QString valueText() const;
  // Picks a target from the drop-down (what the menu's items call).
  void chooseTarget(const std::string& target);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void syncTarget();
  void openMenu();
  void refreshAccessibility();
  bool showsUnit() const;

  LivePingSource* source_;
  std::string target_;
  std::string samplesTarget_;
  std::function<void(std::string)> setTarget_;
  bool loaded_;
  std::deque<double> samples_;
  bool lost_ = false;
  int listenerId_ = -1;
};

// Colours of the floating overlay (Material palette): the dot and the value of each figure.
struct OverlayColors {
  QColor dot;
  QColor latency;
  QColor jitter;
  QColor loss;
};
OverlayColors overlayColors(const std::optional<PingSample>& sample);

// The floating network overlay: a status dot, latency, jitter and loss of the latest sample and
// a close button. It holds the monitor under "network-overlay" while it exists.
class NetworkOverlayPanel : public QWidget {
 public:
  NetworkOverlayPanel(LivePingSource* source, std::function<void()> close,
                      QWidget* parent = nullptr);
  ~NetworkOverlayPanel() override;

  void showSample(const std::optional<PingSample>& sample);
  QStringList valueTexts() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LivePingSource* source_;
  std::function<void()> close_;
  std::optional<PingSample> sample_;
  int listenerId_ = -1;
};

}  // namespace lanternwick
