// The Investigate section's devices card: its state follows the inventory read, its rows show the
// first eight devices with a name and an address, and its refresh is unavailable while a read
// runs.
#include "app/features/monitoring/ui/devices_card.h"

#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

NetworkDevice cardDevice(int n, std::optional<std::string> host, std::optional<std::string> vendor,
                         NetworkDeviceKind kind = NetworkDeviceKind::unknown) {
  NetworkDevice device;
  device.id = "device-" + std::to_string(n);
  device.kind = kind;
  device.hostName = std::move(host);
  device.vendor = std::move(vendor);
  device.address = "192.168.1." + std::to_string(10 + n);
  return device;
}

TEST(DevicesCard, StateFollowsTheRead) {
  const auto s = lookupAppLocalizations(AppLocale{"en", "", ""});
  // supported has three values: none before any read, true after a usable one, and false where
  // there is no neighbour table. An empty message means the row makes no claim about the text.
  struct Case {
    const char* name;
    bool refreshing;
    std::optional<bool> supported;
    int devices;
    ToolCardState state;
    std::string message;
  };
  // The reading row already has three devices and supported set to true, so a running read must
  // win over a result. With no devices and no read running, supported alone separates empty,
  // lowSample and error.
  const Case cases[] = {
      {"before the first read", false, std::nullopt, 0, ToolCardState::empty,
       s->intelDevicesSubtitle()},
      {"reading", true, true, 3, ToolCardState::running, ""},
      {"only this machine", false, true, 0, ToolCardState::lowSample,
       s->deskInvestigateDevicesLowSample()},
      {"devices found", false, true, 2, ToolCardState::result, ""},
      {"no neighbour table here", false, false, 0, ToolCardState::error,
       s->intelDevicesUnsupported()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DevicesCardInputs inputs;
    inputs.refreshing = c.refreshing;
    inputs.supported = c.supported;
    for (int i = 0; i < c.devices; ++i)
      inputs.devices.push_back(cardDevice(i, "host-" + std::to_string(i), {}));
    int refreshes = 0;
    inputs.refresh = [&] { ++refreshes; };
    // The card is built without a parent, so the unique_ptr deletes it at the end of each pass,
    // before the counter its refresh callback refers to goes away.
    std::unique_ptr<QWidget> widget(buildDevicesCard(*s, inputs));
    auto* card = dynamic_cast<ToolCard*>(widget.get());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->state(), c.state);
    if (!c.message.empty()) {
      ASSERT_NE(card->messageText(), nullptr);
      EXPECT_EQ(card->messageText()->text(), QString::fromStdString(c.message));
    }
    // A card without a button passes here. Where there is one, it must be enabled exactly when no
    // read runs, and one click must reach the callback once.
    if (card->actionButton() != nullptr) {
      EXPECT_EQ(card->actionButton()->isEnabled(), !c.refreshing);
      if (!c.refreshing) {
        card->actionButton()->click();
        EXPECT_EQ(refreshes, 1);
      }
    }
  }
}

TEST(DevicesCard, ShowsTheFirstEightWithNameAndAddress) {
  const auto s = lookupAppLocalizations(AppLocale{"en", "", ""});
  DevicesCardInputs inputs;
  inputs.supported = true;
  // This device has both names, so the row must prefer the host name. The next one falls back to
  // its vendor, and the third to a fixed text.
  inputs.devices.push_back(cardDevice(0, "desktop", "Intel", NetworkDeviceKind::computer));
  inputs.devices.push_back(cardDevice(1, std::nullopt, "Sony", NetworkDeviceKind::gameConsole));
  inputs.devices.push_back(cardDevice(2, std::nullopt, std::nullopt));
  for (int i = 3; i < 12; ++i)
    inputs.devices.push_back(cardDevice(i, "host-" + std::to_string(i), {}));
  std::unique_ptr<QWidget> card(buildDevicesCard(*s, inputs));
  const auto rows = card->findChildren<QWidget*>(QStringLiteral("investigate-device"));
  // Three devices above and nine from the loop make twelve, so four must be left out. Stopping
  // here on a mismatch keeps the indexing below in range.
  ASSERT_EQ(rows.size(), 8);
  auto texts = [](QWidget* row) {
    QStringList all;
    for (auto* w : row->findChildren<QWidget*>()) {
      if (auto* t = dynamic_cast<StyledText*>(w)) all << t->text();
    }
    return all;
  };
  EXPECT_EQ(texts(rows[0]),
            (QStringList{QStringLiteral("desktop"), QStringLiteral("192.168.1.10")}));
  EXPECT_EQ(texts(rows[1]), (QStringList{QStringLiteral("Sony"), QStringLiteral("192.168.1.11")}));
  EXPECT_EQ(texts(rows[2]),
            (QStringList{QStringLiteral("Unknown device"), QStringLiteral("192.168.1.12")}));
  EXPECT_NE(rows[0]->findChild<QWidget*>(QStringLiteral("investigate-device-icon-computer")),
            nullptr);
  EXPECT_NE(rows[1]->findChild<QWidget*>(QStringLiteral("investigate-device-icon-gameConsole")),
            nullptr);
}

}  // namespace
}  // namespace lanternwick
