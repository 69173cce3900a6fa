#pragma once

#include "app/features/account/account_view_model.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QVBoxLayout;

namespace lanternwick {

class AppLocalizations;

// The Account section: what the account holds and whether preferences are synchronised, the
// support bundle, and deletion of the account with every server-side record of it. Rebuilt whole
// on every change of the model.
class AccountSurface : public QWidget {
 public:
  explicit AccountSurface(AccountViewModel& model, QWidget* parent = nullptr);
  ~AccountSurface() override;

  // Stops listening to the model; the owner calls it before the model may go.
  void retire();

  // "Last synced 14:05.", or why there is no such time.
  static QString syncLine(const AppLocalizations& strings, const AccountViewModel& model);

 private:
  void rebuild();
  QWidget* build();
  QCoro::Task<void> exportSupportBundle();

  AccountViewModel& model_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  std::uint64_t listener_ = 0;
};

}  // namespace lanternwick
