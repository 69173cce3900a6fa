#pragma once

#include <QScrollArea>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace lanternwick {

// One row of a section body. The body takes ownership of the child.
struct SurfaceRow {
  QWidget* child = nullptr;
  // Set by a section on its last, tall row; it does not change the layout.
  bool expand = false;
  std::optional<int> minimumHeight{};
};

// A 1-pixel horizontal line in `rule`.
class SurfaceRule : public QWidget {
 public:
  explicit SurfaceRule(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {1, 1}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The scrolling body of a section: rows stacked full width with page padding around them (and
// below the last row room to scroll it clear of the window's floating button) and,
// between two rows, the row gap, a rule and the row gap again (compact: padding 16, gap 14;
// else 22 and 18). A row that hides itself (it has nothing to show for now) takes its gap and
// rule with it. It is at least as tall as the visible area.
class SurfaceBody : public QScrollArea {
 public:
  SurfaceBody(std::vector<SurfaceRow> rows, bool compact, QWidget* parent = nullptr);

  bool compact() const { return compact_; }
  const std::vector<SurfaceRow>& rows() const { return rows_; }
  // Puts `child` in place of the row at `index` (which holds a child); the old child leaves the
  // body at once and is deleted later.
  void replaceRow(std::size_t index, QWidget* child);
  QWidget* content() const { return content_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeSeparators();

  std::vector<SurfaceRow> rows_;
  bool compact_;
  QWidget* content_;
  // The gap, rule and gap above each row (none above the first).
  std::vector<QWidget*> separators_;
};

}  // namespace lanternwick
