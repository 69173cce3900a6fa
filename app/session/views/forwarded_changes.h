#pragma once

#include "app/core/change_notifier.h"

#include <utility>

namespace lanternwick {

// A view model whose listeners are the controller's: every screen hears the one notification
// that follows a change, with the same `Changes` keys, whichever view it reads through.
template <typename Model>
class ForwardedChanges : public Model {
 public:
  explicit ForwardedChanges(ChangeSource& changes) : changes_(changes) {}

  using Model::addListener;
  ChangeSource::ListenerId addListener(ChangeSource::Listener listener) override {
    return changes_.addListener(std::move(listener));
  }
  void removeListener(ChangeSource::ListenerId id) override { changes_.removeListener(id); }

 private:
  ChangeSource& changes_;
};

}  // namespace lanternwick
