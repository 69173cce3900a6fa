#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace lanternwick {

enum class TestPhaseState { pending, active, done };

struct TestPhase {
  QString label{};
  QColor color{};
  double progress = 0;  // 0..1, meaningful while active
  TestPhaseState state = TestPhaseState::pending;
};

// One segment of the test's phase rail: a 3-pixel bar over `track` (done: filled; active: a
// centred fill as wide as the progress; pending: the track only), 8 pixels, then the label
// (`monoLabel`; `textPrimary` when active or done, `textFaint` when pending). Its preferred width
// holds the label on one line; a narrower segment grows in height for the lines its label needs
// there, so a long label (German) is never cut.
class PhaseSegment : public QWidget {
 public:
  explicit PhaseSegment(TestPhase phase, QWidget* parent = nullptr);

  const TestPhase& phase() const { return phase_; }
  void setPhase(TestPhase phase);
  // The filled part of a bar of the given width, as a left edge and a width.
  static std::pair<double, double> fill(const TestPhase& phase, double barWidth);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // Whether the label, drawn at the segment's current size, loses its end.
  bool labelCut() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TestPhase phase_;
};

}  // namespace lanternwick
