#pragma once

#include <QWidget>

namespace lanternwick {

// A container that places its children itself from its width (responsive rows and columns). A
// subclass implements arrange(): it returns the height needed for a width and, when `apply` is
// set, moves the children there. Height follows width, and a child that changes its size hint
// re-arranges the container.
class ArrangedWidget : public QWidget {
 public:
  explicit ArrangedWidget(QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  virtual int arrange(int width, bool apply) const = 0;
  // Width asked for when nothing constrains the container.
  virtual int preferredWidth() const;

  // The height a child needs at a width (its height for width, else its size hint), never
  // below its minimum height.
  static int childHeight(const QWidget* child, int width);

  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace lanternwick
