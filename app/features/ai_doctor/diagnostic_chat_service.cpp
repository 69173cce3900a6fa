/*
 * Sends the AI doctor's three requests: a structured analysis, a chat answer and feedback on a
 * fix. Each method checks its input, builds a JSON body and hands it to post(), which adds the
 * identity headers and returns status, body and content type without judging them. The caller then
 * reads the reply, and a refusal becomes a DiagnosticChatException with a sentence to show. The
 * identity and the HTTP client are created on first use and kept for later requests. These are
 * coroutines, so their exceptions reach the caller when it awaits the task.
 */
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/features/ai_doctor/copilot_analysis_reader.h"

#include "app/features/identity/backend_request_headers.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/net/http_client.h"

#include <QString>

namespace lanternwick {
namespace {

// Whole match of "^data:image/(png|jpeg);base64,[A-Za-z0-9+/]+={0,2}$", written out by hand: a
// backtracking regular expression over a megabyte of base64 could exhaust the stack.
bool chatImageIsBoundedDataUrl(const std::string& url) {
  // Checked first, so the scan below has a bounded length.
  if (url.size() > DiagnosticChatService::kMaxImageChars) return false;
  std::string_view rest(url);
  for (const std::string_view prefix :
       {std::string_view("data:image/png;base64,"), std::string_view("data:image/jpeg;base64,")}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      rest.remove_prefix(prefix.size());
      std::size_t padding = 0;
      // Takes off two "=" at most; a third one stays in `rest` and fails the alphabet check, so
      // "AA==" passes and "A===" does not.
      while (padding < 2 && !rest.empty() && rest.back() == '=') {
        rest.remove_suffix(1);
        ++padding;
      }
      // A prefix followed by nothing, or by padding alone, carries no image.
      if (rest.empty()) return false;
      for (const char c : rest) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
      }
      return true;
    }
  }
  return false;
}

// Trimmed and cut to its first `limit` UTF-16 units, never inside a surrogate pair.
std::string chatBoundedText(const std::string& text, std::size_t limit) {
  QString value = QString::fromStdString(text).trimmed();
  if (static_cast<std::size_t>(value.size()) > limit) {
    value.truncate(static_cast<qsizetype>(limit));
    // A cut between the two halves of a pair leaves a lone high surrogate at the end, which has no
    // valid UTF-8 form. Dropping it makes the result one unit shorter than `limit`.
    if (!value.isEmpty() && value.back().isHighSurrogate()) value.chop(1);
  }
  return value.toStdString();
}

// The top-level "error" and "code" texts of a JSON object, read in one pass without building it:
// for a reply too large or too deep for the parser's caps, whose refusal must still be seen.
class ChatTopLevelTexts final : public nlohmann::json_sax<Json> {
 public:
  // Filled with string values only: an "error" that is a number or an object leaves no entry here.
  Json found = Json::object();
  // Set when the outermost value is an object, which tells an empty `found` apart from a reply
  // that was an array or a bare value.
  bool object = false;

  // Returning true keeps the parser going; values of these kinds are passed over.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    // Depth 1 is the inside of the outermost container. In {"error":{"code":"x"}} the text "x"
    // arrives at depth 2 and is ignored. In an outermost array `key_` is still empty, so its
    // strings match nothing.
    if (depth_ == 1 && (key_ == "error" || key_ == "code")) found[key_] = value;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object = true;
    ++depth_;
    return true;
  }
  bool key(string_t& value) override {
    // Nested keys are not stored, so `key_` keeps naming the top-level member while its value is
    // read.
    if (depth_ == 1) key_ = value;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Stops the parse and makes sax_parse return false, so a malformed reply is not taken for an
  // object.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Number of objects and arrays open at this moment; the start and end handlers must stay in
  // step.
  std::size_t depth_ = 0;
  std::string key_;
};

// The reply as an object, or a null value when it is anything else, which callers test with
// is_object() or contains(). An object that took the second path holds at most "error" and "code",
// so analyze() finds no summary in it and reports a failure, while send() can still use the raw
// text as the answer.
Json chatReplyObject(const QByteArray& body) {
  const std::string text = body.toStdString();
  auto parsed = parseJsonTolerant(text);
  if (parsed) return parsed->is_object() ? std::move(*parsed) : Json();
  // Past the caps (thousands of keys, hundreds of levels) an object is not built, but its
  // refusal is still a refusal, never an answer.
  ChatTopLevelTexts texts;
  if (!Json::sax_parse(text, &texts) || !texts.object) return Json();
  // `found` is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(texts.found);
}

// A 2xx whose body is a page (a captive portal's login, a proxy's notice) rather than an answer.
bool chatReplyIsPage(const QByteArray& contentType, const QByteArray& body) {
  // A prefix test, because the type may carry parameters, as in "text/html; charset=utf-8".
  if (contentType.trimmed().toLower().startsWith("text/html")) return true;
  // The opening bytes are enough to recognise a page, and a long answer is not copied and
  // lowercased for it.
  QByteArray start = body.left(512);
  // A byte order mark in front of the page hides nothing.
  if (start.startsWith("\xEF\xBB\xBF")) start.remove(0, 3);
  start = start.trimmed().toLower();
  return start.startsWith("<!doctype") || start.startsWith("<html") || start.startsWith("<?xml");
}

// A missing member and one that is not a string both give nullopt, so callers can fall back with
// value_or.
std::optional<std::string> chatTextMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Shows the server's own "error" sentence when it sent one as text, else the general one. The
// "code" travels along as an optional, so a caller can tell refusals apart without reading the
// sentence.
[[noreturn]] void throwChatRefusal(const QByteArray& body) {
  const Json object = chatReplyObject(body);
  throw DiagnosticChatException(
      chatTextMember(object, "error").value_or(DiagnosticChatService::kCouldNotAnalyze),
      chatTextMember(object, "code"));
}

bool chatSucceeded(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

// The paths given to post() start with "/", so the base address is kept without one at its end.
DiagnosticChatService::DiagnosticChatService(std::string apiBaseUrl,
                                             std::shared_ptr<DesktopBillingIdentityStore> identity,
                                             std::string appKey)
    : baseUrl_(backend_request::withoutTrailingSlash(std::move(apiBaseUrl))),
      identityStore_(std::move(identity)),
      appKey_(std::move(appKey)) {}

DiagnosticChatService::~DiagnosticChatService() = default;

// Loads the identity once and keeps it. If loading throws, `identity_` stays empty and the next
// request tries again.
QCoro::Task<DesktopBillingIdentity> DiagnosticChatService::identity() {
  if (!identity_) {
    if (!identityStore_) throw DiagnosticChatException(kCouldNotAnalyze);
    auto loading = identityStore_->loadOrCreate();
    DesktopBillingIdentity loaded = co_await std::move(loading);
    // Checked again because another request may have finished loading while this one was
    // suspended; the first identity stored wins, and both requests send the same one.
    if (!identity_) identity_ = std::move(loaded);
  }
  // A copy: QCoro's promise moves from a non-const lvalue it is handed, which would empty the
  // kept identity and send the next request without one.
  co_return DesktopBillingIdentity(*identity_);
}

// Path and body are taken by value: a coroutine copies or moves such parameters into its frame, so
// they outlive the suspension at the identity load.
QCoro::Task<DiagnosticChatService::Exchange> DiagnosticChatService::post(
    std::string path, Json body, std::chrono::seconds timeout) {
  const DesktopBillingIdentity id = co_await identity();
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = QUrl(QString::fromStdString(baseUrl_ + path));
  request.headers = backend_request::identityAndKeyHeaders(id, appKey_, true);
  // dump() throws on text that is not valid UTF-8, so strings placed in a body have to be valid.
  request.body = QByteArray::fromStdString(body.dump());
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  // An error status has to come back as a normal response, because callers read the refusal's
  // sentence from its body.
  request.throwOnHttpError = false;
  if (!client_) client_ = std::make_unique<HttpClient>();
  auto sending = client_->send(std::move(request));
  const HttpResponse response = co_await std::move(sending);
  co_return Exchange{response.statusCode, response.body,
                     response.header("content-type").value_or(QByteArray())};
}

// Needs at least one test, unlike send(), which also accepts pasted text or images as evidence.
QCoro::Task<CopilotAnalysis> DiagnosticChatService::analyze(
    std::vector<ConnectionTestResult> results, std::vector<std::string> pathEvidence,
    std::optional<std::string> question, Json hostSettings) {
  if (results.empty()) throw DiagnosticChatException(kNoEvidence);
  Json body = Json::object();
  body["report"] = buildDiagnosticReport(results, pathEvidence);
  if (question) {
    const std::string trimmed = QString::fromStdString(*question).trimmed().toStdString();
    // A question made of blanks is left out of the body rather than sent as empty text.
    if (!trimmed.empty()) body["question"] = trimmed;
  }
  if (hostSettings.is_array() && !hostSettings.empty())
    body["hostSettings"] = std::move(hostSettings);
  auto posting = post("/api/diagnostic-copilot", std::move(body), kAnswerTimeout);
  const Exchange exchange = co_await std::move(posting);
  const int status = exchange.status;
  const QByteArray& reply = exchange.body;
  if (!chatSucceeded(status)) throwChatRefusal(reply);
  const Json object = chatReplyObject(reply);
  if (!object.is_object()) throw DiagnosticChatException(kCouldNotAnalyze);
  // A 2xx can still carry a refusal. An "error" that is not text also counts, and then gets the
  // general sentence.
  if (object.contains("error")) throwChatRefusal(reply);
  CopilotAnalysis analysis = readCopilotAnalysis(object);
  // Either a summary or a next action makes an answer; likely causes or host fixes alone do not.
  if (analysis.summary.empty() && analysis.nextActions.empty()) {
    throw DiagnosticChatException(kCouldNotAnalyze);
  }
  co_return analysis;
}

// Input is checked before anything is sent: images by count and form, then the presence of some
// evidence. Messages alone are not evidence, so a chat without tests, pasted text or images is
// turned down.
QCoro::Task<std::string> DiagnosticChatService::send(std::vector<ConnectionTestResult> results,
                                                     std::vector<AiChatMessage> messages,
                                                     std::optional<std::string> pastedEvidence,
                                                     std::vector<std::string> images,
                                                     std::vector<std::string> pathEvidence) {
  bool imagesBounded = images.size() <= kMaxImages;
  for (const auto& image : images)
    imagesBounded = imagesBounded && chatImageIsBoundedDataUrl(image);
  if (!imagesBounded) throw DiagnosticChatException("Use up to two bounded PNG/JPEG screenshots.");
  // Cut before the evidence check, so pasted blanks count as nothing.
  const std::string pasted =
      pastedEvidence ? chatBoundedText(*pastedEvidence, kMaxPastedChars) : "";
  if (results.empty() && pasted.empty() && images.empty())
    throw DiagnosticChatException(kNoEvidence);

  Json body = Json::object();
  Json list = Json::array();
  for (const auto& message : messages) {
    Json item = Json::object();
    item["role"] = message.role;
    item["content"] = message.content;
    list.push_back(std::move(item));
  }
  body["messages"] = std::move(list);
  if (!images.empty()) body["images"] = images;
  if (!pasted.empty()) body["pastedEvidence"] = pasted;
  // Written even without tests; the report then holds its general assessment and any path
  // evidence.
  body["report"] = buildDiagnosticReport(results, pathEvidence);
  auto posting = post("/api/diagnostic-chat", std::move(body), kAnswerTimeout);
  const Exchange exchange = co_await std::move(posting);
  const int status = exchange.status;
  const QByteArray& reply = exchange.body;
  if (!chatSucceeded(status)) throwChatRefusal(reply);
  // The answer is plain text: a page, or a JSON object carrying an error, is a refusal that came
  // with a 2xx, and the caller keeps what the user attached.
  if (chatReplyIsPage(exchange.contentType, reply)) throw DiagnosticChatException(kCouldNotAnalyze);
  // Ordinary prose does not parse as an object and gives a null value, for which contains() is
  // false, so it passes through to the answer.
  if (const Json object = chatReplyObject(reply); object.contains("error")) throwChatRefusal(reply);
  const std::string answer = chatBoundedText(reply.toStdString(), kMaxAnswerChars);
  if (answer.empty()) throw DiagnosticChatException(kCouldNotAnalyze);
  co_return answer;
}

// Accepts three exact words for the outcome and throws on others before any request. A success
// reply is not read; a failure shows the server's sentence or a feedback-specific one, and carries
// no code.
QCoro::Task<void> DiagnosticChatService::reportOutcome(std::string fix, std::string outcome) {
  if (outcome != "resolved" && outcome != "partially_resolved" && outcome != "not_resolved") {
    throw DiagnosticChatException("Choose a valid outcome.");
  }
  Json body = Json::object();
  body["outcome"] = outcome;
  body["problemKey"] = "mobile-network-diagnosis";
  body["fix"] = fix;
  body["source"] = "mobile-diagnostic-chat";
  auto posting = post("/api/ai/feedback", std::move(body), kFeedbackTimeout);
  const Exchange exchange = co_await std::move(posting);
  const int status = exchange.status;
  const QByteArray& reply = exchange.body;
  if (chatSucceeded(status)) co_return;
  throw DiagnosticChatException(
      chatTextMember(chatReplyObject(reply), "error").value_or("Feedback could not be saved."));
}

}  // namespace lanternwick
