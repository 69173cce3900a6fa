/*
 * Stacks the analysis card over the chat in one scrolling column and keeps the card in step with
 * the model. The card is not updated in place: each relevant model change builds a new one from
 * the model's current state and swaps it into its slot, while the chat is made once and listens to
 * the model for itself. Both listeners have to be removed before the page goes, which retire()
 * sees to.
 */
#include "app/features/ai_doctor/ui/ai_doctor_page.h"

#include "app/core/background_work.h"
#include "app/features/ai_doctor/ui/copilot_analysis_card.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace lanternwick {

AiDoctorPage::AiDoctorPage(AiDoctorViewModel& model, std::optional<std::string> contextOverride,
                           std::function<void(const DesktopTarget&)> navigate, AiDoctorTools tools,
                           QWidget* parent)
    : QWidget(parent), model_(&model), navigate_(std::move(navigate)) {
  setObjectName(QStringLiteral("ai-doctor-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  const int padding = LanternwickSpacing::pagePadding(model.compactLayout());
  column->setContentsMargins(padding, padding, padding, padding);
  column->setSpacing(0);
  cardSlot_ = new QVBoxLayout;
  cardSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(cardSlot_);
  column->addSpacing(16);
  // The side panel's context is the evidence written when it opened; the section's is the
  // incidents of the last day.
  std::optional<std::string> context =
      contextOverride ? contextOverride : model.aiIncidentEvidence();
  chat_ = new AiDoctorSurface(model, std::move(context), std::move(tools), this);
  column->addWidget(chat_, 1);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  rebuildCard();
  listenerId_ = model_->addListener([this](Changes changes) {
    // A running test's progress changes nothing here.
    if (!changes.onlyWithin(Change::testProgress)) rebuildCard();
  });
}

AiDoctorPage::~AiDoctorPage() {
  retire();
}

// May run early and again from the destructor: the zeroed id keeps the listener and the error from
// being handled twice. In the destructor chat_ is still valid, because child widgets are deleted
// only later, in QWidget's own destructor.
void AiDoctorPage::retire() {
  if (listenerId_ != 0) {
    model_->removeListener(listenerId_);
    // A failed analysis belongs to this page: it is not shown again on the next visit or in a
    // window rebuilt in another language.
    model_->dismissAnalysisError();
  }
  listenerId_ = 0;
  if (chat_) chat_->retire();
}

void AiDoctorPage::dismissErrors() {
  if (chat_) chat_->dismissError();
  // With no analysis error the card already shows the right thing, so it is not rebuilt.
  if (!model_->analysisError()) return;
  model_->dismissAnalysisError();
  rebuildCard();
}

void AiDoctorPage::rebuildCard() {
  const auto strings = appStrings(this);
  CopilotAnalysisCardInputs inputs;
  inputs.analysis = model_->copilotAnalysis();
  inputs.analyzing = model_->isAnalyzing();
  inputs.hasResults = !model_->connectionHistory().empty();
  AiDoctorViewModel* model = model_;
  // Captures the model rather than the page, so an analysis started here does not depend on this
  // page or card staying alive.
  inputs.onAnalyze = [model] { startDetached(model->requestCopilotAnalysis()); };
  inputs.error = model_->analysisError();
  if (inputs.analysis) {
    for (const auto& fix : inputs.analysis->hostFixes) {
      std::string label = model_->hostFixLabel(*strings, fix.operationId);
      // An operation the model has no label for is left out of the card instead of being shown as
      // a blank fix.
      if (!label.empty())
        inputs.fixes.push_back(HostFixView{fix.operationId, std::move(label), fix.rationale});
    }
    inputs.fixNote = model_->hostFixNote(*strings);
  }
  if (navigate_) {
    auto navigate = navigate_;
    inputs.onReviewFix = [navigate] { navigate(DesktopTarget::fixAiSuggestions()); };
  }
  auto* card = new CopilotAnalysisCard(std::move(inputs), this);
  swapContent(*cardSlot_, card_, card, this);
}

}  // namespace lanternwick
