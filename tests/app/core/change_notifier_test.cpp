/*
 * Checks how one notification reaches listeners that take a Changes value and listeners that take
 * no argument, and that removal by id ends delivery.
 */
#include "app/core/change_notifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace lanternwick {
namespace {

// The using-declaration makes notifyListeners public here, so a test can fire notifications
// itself.
class Notifier : public ChangeNotifier {
 public:
  using ChangeNotifier::notifyListeners;
};

TEST(ChangeNotifier, KeyedListenersHearWhatChangedAndPlainOnesHearEverything) {
  Notifier notifier;
  std::vector<Changes> keyed;
  int plain = 0;
  notifier.addListener([&](Changes changes) { keyed.push_back(changes); });
  notifier.addListener([&] { ++plain; });

  notifier.notifyListeners(Change::testProgress);
  notifier.notifyListeners(Change::settings | Change::connectionTest);
  // Without an argument the notification counts as every change, so the keyed listener receives
  // Changes::all().
  notifier.notifyListeners();

  ASSERT_EQ(keyed.size(), 3u);
  EXPECT_EQ(plain, 3);
  EXPECT_TRUE(keyed[0].onlyWithin(Change::testProgress));
  EXPECT_TRUE(keyed[1].has(Change::settings) && keyed[1].has(Change::connectionTest));
  EXPECT_FALSE(keyed[1].has(Change::testProgress));
  EXPECT_FALSE(keyed[1].onlyWithin(Change::settings));
  EXPECT_EQ(keyed[2], Changes::all());
  EXPECT_FALSE(keyed[2].onlyWithin(Change::testProgress));
}

TEST(ChangeNotifier, ARemovedListenerHearsNothingMore) {
  Notifier notifier;
  int heard = 0;
  const auto id = notifier.addListener([&] { ++heard; });
  notifier.notifyListeners(Change::settings);
  notifier.removeListener(id);
  // This second notification comes after the removal, so the count must stay at 1.
  notifier.notifyListeners(Change::settings);
  EXPECT_EQ(heard, 1);
  EXPECT_FALSE(notifier.hasListeners());
}

}  // namespace
}  // namespace lanternwick
