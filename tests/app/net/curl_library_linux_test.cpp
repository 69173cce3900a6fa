// libcurl joins the process at the first request or when loaded in the background, never with
// the application code or its clients. A program of its own, so that nothing before these cases
// has sent a request in the process.
#include "app/core/worker_pool.h"
#include "app/net/curl_library.h"
#include "app/net/http_client.h"
#include "http_client_test_support.h"

#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <vector>

namespace lanternwick {
namespace {

using namespace http_client_test;

bool libcurlInProcess() {
  void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  if (library != nullptr) ::dlclose(library);
  return library != nullptr;
}

TEST(CurlLibraryTest, LoadedAtTheFirstRequestNotWithTheClients) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200, "up", {}); });
  ASSERT_FALSE(libcurlInProcess());
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<HttpClient>());
  EXPECT_FALSE(libcurlInProcess());

  const HttpResponse response =
      runTask(clients.front()->send(get(server.url(QStringLiteral("/")))));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "up");
  EXPECT_TRUE(libcurlInProcess());
  // Every client uses the one library.
  const HttpResponse second = runTask(clients.back()->send(get(server.url(QStringLiteral("/")))));
  EXPECT_EQ(second.body, "up");
}

TEST(CurlLibraryTest, LoadedInTheBackgroundWithEveryFunction) {
  loadHttpTransportInBackground();
  workerPool()->waitForDone();
  EXPECT_TRUE(libcurlInProcess());
  const CurlLibrary* library = curlLibrary();
  ASSERT_NE(library, nullptr);
  EXPECT_NE(library->easySetopt, nullptr);
  EXPECT_NE(library->mimeType, nullptr);
}

}  // namespace
}  // namespace lanternwick
