/*
 * Answers which connections a process has by asking two sources, the connection table and the
 * Windows helper, and merging their answers. The helper is a supplement: when it fails or has
 * nothing to add, the table's snapshot is returned alone. The enumerator itself only refers to its
 * sources; the object the factory returns also owns them.
 */
#include "app/features/gaming/helper_augmented_endpoint_enumerator.h"

#include <exception>
#include <limits>
#include <optional>
#include <vector>

namespace lanternwick {
namespace {

// As a coroutine it keeps an exception in its task, even one thrown while the request starts, so
// it surfaces where the task is awaited. The helper is taken by reference and must outlive the
// task.
QCoro::Task<std::optional<std::vector<HelperEndpoint>>> helperEndpointsOf(
    WindowsHelperClient& helper, std::int64_t processId) {
  // The helper takes a 32-bit process id; anything else cannot be one of its processes.
  if (processId < 0 || processId > std::numeric_limits<int>::max()) co_return std::nullopt;
  // The range check above makes this cast lossless; unchecked, 4294967300 would turn into process
  // 4.
  auto asking = helper.endpoints(static_cast<int>(processId));
  co_return co_await std::move(asking);
}

// The two sources, built before the enumerator that refers to them.
struct AugmentedEnumeratorSources {
  AugmentedEnumeratorSources(DesktopCommandRunner& runner,
                             std::shared_ptr<HelperTransport> transport)
      : table(runner), helper(std::move(transport)) {}
  WindowsEndpointEnumerator table;
  WindowsHelperClient helper;
};

// The sources are a base class, not members, because bases are built before members. Listed first,
// they exist before the enumerator takes its references and are destroyed after it, so the order
// of the two bases matters.
class OwningAugmentedEndpointEnumerator final : private AugmentedEnumeratorSources,
                                                public HelperAugmentedEndpointEnumerator {
 public:
  OwningAugmentedEndpointEnumerator(DesktopCommandRunner& runner,
                                    std::shared_ptr<HelperTransport> transport)
      : AugmentedEnumeratorSources(runner, std::move(transport)),
        HelperAugmentedEndpointEnumerator(table, helper) {}
};

}  // namespace

std::unique_ptr<GameEndpointEnumerator> helperAugmentedEndpointEnumeratorFor(
    DesktopCommandRunner& runner, std::shared_ptr<HelperTransport> helperTransport) {
  return std::make_unique<OwningAugmentedEndpointEnumerator>(runner, std::move(helperTransport));
}

HelperAugmentedEndpointEnumerator::HelperAugmentedEndpointEnumerator(GameEndpointEnumerator& table,
                                                                     WindowsHelperClient& helper,
                                                                     std::size_t cap)
    : table_(table), helper_(helper), cap_(cap) {}

// Same work as the counted variant, with the packet counts dropped.
QCoro::Task<GameSocketSnapshot> HelperAugmentedEndpointEnumerator::snapshotFor(
    std::int64_t processId) {
  auto counting = countedSnapshotFor(processId);
  CountedSocketSnapshot counted = co_await std::move(counting);
  co_return std::move(counted.snapshot);
}

QCoro::Task<CountedSocketSnapshot> HelperAugmentedEndpointEnumerator::countedSnapshotFor(
    std::int64_t processId) {
  // Both start at once (tasks run until their first wait) and are awaited together.
  auto fromTable = table_.snapshotFor(processId);
  auto fromHelper = helperEndpointsOf(helper_, processId);
  // Awaited outside the try block, so a failing table read reaches the caller, unlike a failing
  // helper.
  GameSocketSnapshot table = co_await std::move(fromTable);
  std::optional<std::vector<HelperEndpoint>> helper;
  try {
    helper = co_await std::move(fromHelper);
  } catch (const std::exception&) {
    helper.reset();
  }
  // No answer and an empty answer are treated alike: the table's endpoints pass through without
  // the cap, and the packet counts stay empty.
  if (!helper || helper->empty()) co_return CountedSocketSnapshot{std::move(table), {}};
  MergedEndpoints merged = mergeHelperEndpoints(*helper, table.endpoints, cap_);
  // Local ports come from the table alone; the merge supplies the endpoints and packet counts.
  co_return CountedSocketSnapshot{
      GameSocketSnapshot{std::move(merged.endpoints), std::move(table.localPorts)},
      std::move(merged.packets)};
}

}  // namespace lanternwick
