/*
 * Places blocks in lines by width and weight with rules between them; a block stacks its title,
 * notes, child and footer. arrange() serves both measuring and placing, so the height reported and
 * the geometry set follow the same steps. Only an applying pass rewrites rules_, which
 * paintEvent() then draws.
 */
#include "app/ui/kit/surfaces/detail_row.h"

#include "app/core/rounding.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lanternwick {

// A count of 0 still gives 1, so a loop stepping by this advances. The 2 may exceed the count:
// arrange() ends the line at the last block, which then has it whole.
int DetailRow::blocksPerLine(double width, int count) {
  if (width >= kAllOnOneLineFrom) return std::max(1, count);
  if (width >= kTwoPerLineFrom) return 2;
  return 1;
}

// Weights {1, 1.5} with a count of 3 give 100, 150 and 100.
std::vector<int> DetailRow::shares(const std::vector<double>& weights, int count) {
  std::vector<int> result;
  for (int i = 0; i < count; ++i) {
    const double weight = i < static_cast<int>(weights.size()) ? weights[i] : 1.0;
    // A share below 1 would give the block no room at all.
    result.push_back(std::max<int>(1, static_cast<int>(roundHalfAwayFromZero(weight * 100))));
  }
  return result;
}

DetailRow::DetailRow(std::vector<QWidget*> blocks, std::vector<double> weights, bool compact,
                     QWidget* parent)
    : ArrangedWidget(parent),
      blocks_(std::move(blocks)),
      weights_(std::move(weights)),
      compact_(compact) {
  // With nulls gone, arrange() can use the blocks unchecked.
  std::erase(blocks_, nullptr);
  for (QWidget* block : blocks_) block->setParent(this);
}

int DetailRow::arrange(int width, bool apply) const {
  const int count = static_cast<int>(blocks_.size());
  // Cleared before the early return, so an empty row keeps no old rules.
  if (apply) rules_.clear();
  if (count == 0) return 0;
  const int perLine = blocksPerLine(width, count);
  const std::vector<int> share = shares(weights_, count);
  const double half = LanternwickSpacing::columnGap(compact_) / 2.0;

  double top = 0;
  for (int lineStart = 0; lineStart < count; lineStart += perLine) {
    if (lineStart > 0) {
      if (apply) {
        rules_.emplace_back(0, static_cast<int>(std::round(top + half)), width, 1);
      }
      top += half + 1 + half;
    }
    const int lineEnd = std::min(count, lineStart + perLine);
    const int inLine = lineEnd - lineStart;
    // At width 925 with a half gap of 12 and shares 100 and 200, the separators take 25 and room
    // is 900: the blocks span 0 to 300 and 325 to 925, with the rule at 312.
    const double separators = (inLine - 1) * (half + 1 + half);
    const double room = std::max(0.0, width - separators);
    const int shareSum = std::accumulate(share.begin() + lineStart, share.begin() + lineEnd, 0);

    std::vector<std::pair<int, int>> spans;  // x and width of each block
    double x = 0;
    for (int i = lineStart; i < lineEnd; ++i) {
      const double w = room * share[i] / shareSum;
      // Both edges are rounded from the running x, so rounding errors do not add up along the
      // line.
      const int left = static_cast<int>(std::round(x));
      const int right = static_cast<int>(std::round(x + w));
      spans.emplace_back(left, right - left);
      x += w;
      if (i + 1 < lineEnd) {
        // A width of -1 marks a rule; a block's is never negative, as room is at least 0. Marks
        // exist only when applying, and the height loop steps over them.
        if (apply) spans.emplace_back(static_cast<int>(std::round(x + half)), -1);
        x += half + 1 + half;
      }
    }
    int lineHeight = 0;
    for (int i = lineStart, s = 0; i < lineEnd; ++i, ++s) {
      while (spans[s].second < 0) ++s;
      lineHeight = std::max(lineHeight, childHeight(blocks_[i], spans[s].second));
    }
    if (apply) {
      const int lineTop = static_cast<int>(std::round(top));
      int block = lineStart;
      for (const auto& [left, w] : spans) {
        if (w < 0) {
          rules_.emplace_back(left, lineTop, 1, lineHeight);
        } else {
          // The block gets the line's height, not its own, so placing has to wait until the loop
          // over heights is done.
          blocks_[block++]->setGeometry(left, lineTop, w, lineHeight);
        }
      }
    }
    top += lineHeight;
  }
  return static_cast<int>(std::ceil(top));
}

void DetailRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (const QRect& rule : rules_) painter.fillRect(rule, lwColor(LanternwickColors::rule));
}

DetailBlock::DetailBlock(const QString& title, QWidget* child, std::optional<QString> meta,
                         std::optional<QString> interpretation, QWidget* footer, QWidget* parent)
    : QWidget(parent), title_(new StyledText(title, LanternwickType::panelTitleSmall())) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  title_->setMaxLines(2);
  header->addWidget(title_, 1, Qt::AlignVCenter);
  if (meta) {
    header->addSpacing(12);
    auto* metaText = new StyledText(*meta, LanternwickType::monoLabel());
    metaText->setMaxLines(1);
    metaText->setAlignment(Qt::AlignRight);
    header->addWidget(metaText, 0, Qt::AlignVCenter);
  }
  column->addLayout(header);
  if (interpretation) {
    column->addSpacing(6);
    column->addWidget(new StyledText(*interpretation, LanternwickType::interpretation()));
  }
  if (child) {
    column->addSpacing(14);
    column->addWidget(child);
  }
  if (footer) {
    column->addSpacing(12);
    column->addWidget(footer, 0, Qt::AlignLeft);
  }
  // Takes up the spare height when the row stretches the block to its line's tallest, so the
  // content stays at the top.
  column->addStretch(1);
}

}  // namespace lanternwick
