#include "app/ui/kit/view_state.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/surfaces/surface_body.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace lanternwick {
namespace {

// A card with a details part, known by the thing it shows.
class ViewStateCard : public QWidget, public Expandable {
 public:
  explicit ViewStateCard(const QString& thing) {
    setObjectName(QStringLiteral("card"));
    setViewStateKey(this, thing);
    setFixedHeight(120);
  }
  bool isExpanded() const override { return expanded_; }
  void setExpanded(bool expanded) override { expanded_ = expanded; }

 private:
  bool expanded_ = false;
};

struct BuiltScreen {
  QWidget* root = nullptr;
  std::vector<ViewStateCard*> cards;
  QLineEdit* line = nullptr;
  QPlainTextEdit* notes = nullptr;
};

// A screen as a rebuild makes it: a scrolling body of cards (in the given order), a field the
// screen fills itself and a notes field.
BuiltScreen buildViewStateScreen(const std::vector<const char*>& things,
                                 const QString& screenText = {}) {
  BuiltScreen built;
  std::vector<SurfaceRow> rows;
  for (const char* thing : things) {
    built.cards.push_back(new ViewStateCard(QString::fromUtf8(thing)));
    rows.push_back({built.cards.back()});
  }
  built.line = new QLineEdit(screenText);
  built.line->setObjectName(QStringLiteral("question"));
  rows.push_back({built.line});
  built.notes = new QPlainTextEdit;
  built.notes->setObjectName(QStringLiteral("notes"));
  built.notes->setFixedHeight(60);
  rows.push_back({built.notes});
  built.root = new SurfaceBody(std::move(rows), false);
  return built;
}

void settleViewState() {
  for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

TEST(ViewState, ARebuildKeepsScrollOpenCardsAndTypedText) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  window.resize(600, 300);
  QPointer<QWidget> content;
  BuiltScreen first =
      buildViewStateScreen({"a", "b", "c", "d", "e"}, QStringLiteral("set by the screen"));
  swapContent(*layout, content, first.root, &window);
  window.show();
  settleViewState();
  first.cards[1]->setExpanded(true);  // "b"
  first.line->setFocus();
  first.line->selectAll();
  QTest::keyClicks(first.line, QStringLiteral("why is my ping high"));
  first.notes->setPlainText(QStringLiteral("set by the screen, not typed"));
  auto* firstBody = static_cast<SurfaceBody*>(first.root);
  firstBody->verticalScrollBar()->setValue(250);

  // The rebuilt screen lists a new card first: "b" is now the third card.
  BuiltScreen second = buildViewStateScreen({"new", "a", "b", "c", "d", "e"}, QString());
  swapContent(*layout, content, second.root, &window);
  settleViewState();
  EXPECT_EQ(static_cast<SurfaceBody*>(second.root)->verticalScrollBar()->value(), 250);
  std::vector<bool> open;
  for (auto* card : second.cards) open.push_back(card->isExpanded());
  EXPECT_EQ(open, (std::vector<bool>{false, false, true, false, false, false}));
  EXPECT_EQ(second.line->text(), QStringLiteral("why is my ping high"));
  EXPECT_TRUE(second.line->hasFocus());
  // Text the screen set itself is the screen's: the rebuild's own text stands.
  EXPECT_TRUE(second.notes->toPlainText().isEmpty());

  // Once the screen clears a sent question (no longer typed), the next rebuild keeps it empty.
  second.line->setText(QString());
  BuiltScreen third = buildViewStateScreen({"a"}, QString());
  swapContent(*layout, content, third.root, &window);
  settleViewState();
  EXPECT_TRUE(third.line->text().isEmpty());
}

TEST(ViewState, ARowRebuiltInPlaceKeepsTheBodyWhereItWas) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  window.resize(600, 300);
  std::vector<SurfaceRow> rows;
  for (int i = 0; i < 6; ++i) {
    auto* row = new QWidget;
    row->setFixedHeight(150);
    rows.push_back({row});
  }
  auto* body = new SurfaceBody(std::move(rows), false);
  layout->addWidget(body);
  window.show();
  settleViewState();
  body->verticalScrollBar()->setValue(500);
  // The replacement is laid out later; until then the body is shorter than the kept position.
  for (std::size_t i = 0; i < 6; ++i) {
    auto* row = new QLabel(
        QStringLiteral("A wrapped line of text that the rebuild puts here. ").repeated(12));
    row->setWordWrap(true);
    body->replaceRow(i, row);
  }
  settleViewState();
  EXPECT_EQ(body->verticalScrollBar()->value(), 500);
}

TEST(ViewState, TheUsersOwnScrollWinsOverAKeptPosition) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  window.resize(600, 300);
  std::vector<SurfaceRow> rows;
  auto* tall = new QWidget;
  tall->setFixedHeight(200);
  rows.push_back({tall});
  auto* body = new SurfaceBody(std::move(rows), false);
  layout->addWidget(body);
  window.show();
  settleViewState();
  // The kept position cannot be taken yet; the user scrolls before the content grows.
  holdScrollValue(*body, 900);
  body->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  const int chosen = body->verticalScrollBar()->value();
  tall->setFixedHeight(2000);
  settleViewState();
  EXPECT_EQ(body->verticalScrollBar()->value(), chosen);
}

}  // namespace
}  // namespace lanternwick
