/*
 * A small HTTP server that plays the client's online services from memory. Each connection carries
 * one request: accept() wires up the socket, read() collects bytes until the request is whole,
 * handle() checks its path, headers and method and picks a handler, and answer() writes the reply
 * and closes. Handlers share the stored results, settings and queued commands, so a submitted
 * result shows up in later city statistics and a queued command in later polls. The analysis, chat
 * and catalogue replies come from dev_readings.
 */
#include "tools/dev_backend/dev_backend.h"

#include <QDateTime>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lanternwick {
namespace {

using Json = nlohmann::json;

std::string nowIso() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// `name` must be lower case, the way read() stores header names. A missing header and an empty one
// both give an empty string.
std::string headerOf(const DevBackend::Request& request, const char* name) {
  const auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

DevBackend::Reply error(int status, const char* message) {
  DevBackend::Reply reply;
  reply.status = status;
  reply.body = Json{{"error", message}};
  return reply;
}

// Parsed without exceptions: a body that is not JSON is null.
Json parseBody(const QByteArray& body) {
  // A failed parse gives a discarded value, for which is_object() is false, so callers need just
  // that one test.
  return Json::parse(body.begin(), body.end(), nullptr, false);
}

// A value of another type counts as missing. An empty string is kept and does not bring in the
// fallback.
std::string textOr(const Json& object, const char* key, std::string fallback = {}) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// NaN stands for a missing or non-numeric value; no JSON number parses to it, so std::isnan()
// tells the two apart.
double numberIn(const Json& object, const char* outer, const char* inner) {
  const auto it = object.find(outer);
  if (it == object.end() || !it->is_object()) return NAN;
  const auto value = it->find(inner);
  return value != it->end() && value->is_number() ? value->get<double>() : NAN;
}

// Takes a copy, as it filters and sorts. {10, 20, 30, 100} gives avg 40 and median 25, and {60,
// NaN, 10, 20} gives avg 30 and median 20. With nothing left both are null instead of a division
// by 0.
Json summaryOf(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
               values.end());
  if (values.empty()) return Json{{"avg", nullptr}, {"median", nullptr}};
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Json{{"avg", sum / double(n)}, {"median", median}};
}

// Compared as QString so that letters beyond ASCII match too: "ZÜRICH" equals "zürich".
bool sameText(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The parts of a multipart/form-data body by field name.
std::map<std::string, QByteArray> multipartFields(const std::string& contentType,
                                                  const QByteArray& body) {
  std::map<std::string, QByteArray> fields;
  const auto at = contentType.find("boundary=");
  if (at == std::string::npos) return fields;
  std::string boundary = contentType.substr(at + 9);
  // Later parameters are cut off before the quotes are taken away, since a closing quote is looked
  // for at the very end.
  if (const auto end = boundary.find(';'); end != std::string::npos) boundary.resize(end);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  const QByteArray delimiter = QByteArray("--") + QByteArray::fromStdString(boundary);
  // The line break before a delimiter belongs to the delimiter and not to the part, so file bytes
  // come out unchanged. The first delimiter may stand at the very start of the body, hence the
  // search without a line break below.
  const QByteArray partEnd = QByteArray("\r\n") + delimiter;
  qsizetype from = body.indexOf(delimiter);
  while (from >= 0) {
    const qsizetype start = from + delimiter.size();
    if (body.mid(start, 2) == "--") break;
    const qsizetype next = body.indexOf(partEnd, start);
    if (next < 0) break;
    const QByteArray part = body.mid(start + 2, next - start - 2);  // after the line break
    const qsizetype headEnd = part.indexOf("\r\n\r\n");
    if (headEnd >= 0) {
      const QByteArray head = part.left(headEnd);
      const qsizetype nameAt = head.indexOf("name=\"");
      if (nameAt >= 0) {
        const qsizetype nameEnd = head.indexOf('"', nameAt + 6);
        if (nameEnd > nameAt) {
          // When a field name comes twice, the later part replaces the earlier.
          fields[head.mid(nameAt + 6, nameEnd - nameAt - 6).toStdString()] = part.mid(headEnd + 4);
        }
      }
    }
    // Steps over the line break so that `from` is on a delimiter again, as the top of the loop
    // expects.
    from = next + 2;
  }
  return fields;
}

}  // namespace

DevBackend::DevBackend(std::string appKey, int minimumSampleCount, QObject* parent)
    : QObject(parent), appKey_(std::move(appKey)), minimumSampleCount_(minimumSampleCount) {
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

bool DevBackend::listen(quint16 port, const QHostAddress& address) {
  // Port 0 lets the system choose a free port.
  return server_.listen(address, port);
}

std::string DevBackend::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void DevBackend::accept() {
  // One newConnection signal can stand for several waiting sockets, so the queue is emptied.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // Buffers are keyed by socket pointer, and a later socket may get the same address: a
      // left-over entry would put old bytes before its request.
      buffers_.erase(socket);
      socket->deleteLater();
    });
  }
}

// Runs again for each batch of bytes. Until the header and then the body are complete it returns
// and keeps the buffer; the header is parsed afresh each time.
void DevBackend::read(QTcpSocket* socket) {
  // A reference into the map: it is invalid after buffers_.erase(), so the body is copied out
  // before that and nothing reads `buffer` afterwards.
  QByteArray& buffer = buffers_[socket];
  buffer += socket->readAll();
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) {
    if (std::size_t(buffer.size()) > kMaxHeaderBytes) {
      buffers_.erase(socket);
      answer(socket, error(431, "request header too large"));
    }
    return;
  }
  Request request;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  // value() gives an empty item where the line is too short, so a request line without a target
  // ends as a 404 rather than an out-of-range access.
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0).toStdString();
  request.target = first.value(1).toStdString();
  long long length = 0;
  bool badLength = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Split at the first colon, which leaves colons inside a value alone. A repeated header keeps
    // its last value.
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    const QByteArray name = lines[i].left(colon).trimmed().toLower();
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    request.headers[name.toStdString()] = value.toStdString();
    if (name == "content-length") {
      bool ok = false;
      length = value.toLongLong(&ok);
      badLength = badLength || !ok;
    }
    if (name == "transfer-encoding") badLength = true;  // our clients always send a length
  }
  // No Content-Length means a length of 0. An unreadable length or a Transfer-Encoding header gets
  // 411; a negative or oversized length gets 413.
  if (badLength || length < 0 || std::size_t(length) > kMaxBodyBytes) {
    buffers_.erase(socket);
    answer(socket, error(badLength ? 411 : 413, "request body refused"));
    return;
  }
  // The 4 is the two line breaks that end the header. With the header ending at byte 100 and a
  // length of 50, 154 bytes are needed; fewer wait for the next readyRead.
  if (buffer.size() < headerEnd + 4 + length) return;
  request.body = buffer.mid(headerEnd + 4, length);
  buffers_.erase(socket);
  answer(socket, handle(request));
}

void DevBackend::answer(QTcpSocket* socket, const Reply& reply) {
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw.
  const QByteArray body = QByteArray::fromStdString(
      reply.text ? *reply.text : reply.body.dump(-1, ' ', false, Json::error_handler_t::replace));
  QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.status) + " " +
                    (reply.status < 300 ? "OK" : "Error") + "\r\n";
  text += reply.text ? "Content-Type: text/plain; charset=utf-8\r\n"
                     : "Content-Type: application/json\r\n";
  text += "Connection: close\r\n";
  text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
  text += body;
  socket->write(text);
  // Closes once the written bytes have gone out, so the reply is not cut short.
  socket->disconnectFromHost();
}

// Returns the reason for a 401, or null when both headers are there. Presence is all it asks for.
const char* DevBackend::refusedIdentity(const Request& request) {
  const std::string authorization = headerOf(request, "authorization");
  if (authorization.rfind("Bearer ", 0) != 0 || authorization.size() <= 7) {
    return "missing bearer token";
  }
  if (headerOf(request, "x-lanternwick-installation-id").empty()) {
    return "missing installation id";
  }
  return nullptr;
}

bool DevBackend::appKeyRefused(const Request& request) const {
  const std::string key = headerOf(request, "x-lanternwick-app-key");
  // With an empty appKey_ every key that is not empty is accepted; a missing key is refused in
  // either case.
  return key.empty() || (!appKey_.empty() && key != appKey_);
}

namespace {

// Which headers each path carries: the identity (bearer token and installation id), the
// application key, both or neither.
struct DevRoute {
  const char* path;
  bool identity;
  bool appKey;
};

// handle() gives 404 for a path without a row here. A new path needs a row and a branch: a POST
// path with a row alone would fall through to reading() and be answered as a storage explanation.
constexpr DevRoute kDevRoutes[] = {
    {"/api/submit-result", true, true},      {"/api/city-stats", false, false},
    {"/api/account/settings", true, true},   {"/api/account/delete", true, true},
    {"/api/telemetry/ingest", true, true},   {"/api/feedback", true, false},
    {"/api/desktop/incident", true, true},   {"/api/desktop/path-run", true, true},
    {"/api/desktop/commands", true, true},   {"/api/desktop/update-manifest", false, false},
    {"/api/diagnostic-copilot", true, true}, {"/api/diagnostic-chat", true, true},
    {"/api/ai/feedback", true, true},        {"/api/trend-analysis", false, true},
    {"/api/crash-analysis", false, true},    {"/api/storage-explanation", true, false},
    {"/api/os-settings", false, false},      {"/bundle", false, false},
};

DevBackend::Reply fromAnswer(dev_readings::Answer answer) {
  DevBackend::Reply reply;
  reply.status = answer.status;
  reply.body = std::move(answer.body);
  reply.text = std::move(answer.text);
  return reply;
}

}  // namespace

DevBackend::Reply DevBackend::handle(const Request& request) {
  const auto queryAt = request.target.find('?');
  const std::string path = request.target.substr(0, queryAt);
  // Without a `?` the position is npos, and npos + 1 wraps to 0: the whole target would be taken
  // as the query.
  const std::string query = queryAt == std::string::npos ? "" : request.target.substr(queryAt + 1);
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  const DevRoute* route = nullptr;
  for (const auto& candidate : kDevRoutes) {
    if (path == candidate.path) route = &candidate;
  }
  // Checks run in a fixed order: unknown path 404, identity 401, app key 403, then method 405 and
  // content 400. A request that breaks several rules gets the first of these.
  if (!route) return error(404, "not found");
  if (route->identity) {
    if (const char* refused = refusedIdentity(request)) return error(401, refused);
  }
  if (route->appKey && appKeyRefused(request)) return error(403, "unknown app key");

  if (path == "/api/city-stats") {
    return get ? cityStats(query) : error(405, "method not allowed");
  }
  if (path == "/api/os-settings") {
    if (!get) return error(405, "method not allowed");
    Reply reply;
    reply.body = dev_readings::osSettings();
    return reply;
  }
  if (path == "/api/desktop/update-manifest") {
    if (!get) return error(405, "method not allowed");
    Reply reply;
    reply.body = dev_readings::updateManifest(updateOffer_);
    return reply;
  }
  // The support-intake service: answers with a reference code.
  if (path == "/bundle") {
    if (!post) return error(405, "method not allowed");
    if (!parseBody(request.body).is_object()) return error(400, "the bundle must be a JSON object");
    Reply reply;
    reply.status = 201;
    // nextId_ is shared with queueCommand() and submitResult(), so numbers are unique across them
    // but may skip within one kind.
    reply.body = Json{{"reference", "DEV-" + std::to_string(nextId_++)}};
    return reply;
  }
  if (path == "/api/desktop/commands") {
    return get || post ? desktopCommands(request) : error(405, "method not allowed");
  }
  if (path == "/api/account/settings") {
    return get || request.method == "PUT" ? accountSettings(request)
                                          : error(405, "method not allowed");
  }
  // Every other path takes a POST.
  if (!post) return error(405, "method not allowed");
  if (path == "/api/submit-result") return submitResult(request);
  if (path == "/api/telemetry/ingest") return telemetry(request);
  if (path == "/api/feedback") return feedback(request);
  if (path == "/api/desktop/incident" || path == "/api/desktop/path-run") {
    const bool incident = path == "/api/desktop/incident";
    const char* member = incident ? "incident" : "run";
    const Json body = parseBody(request.body);
    if (!body.is_object() || !body.contains(member) || !body[member].is_object()) {
      return error(400, incident ? "the body must be {\"incident\": {...}}"
                                 : "the body must be {\"run\": {...}}");
    }
    ++(incident ? stats_.incidents : stats_.pathRuns);
    Reply reply;
    if (!incident) reply.body = Json{{"ok", true}};
    return reply;
  }
  if (path == "/api/account/delete") {
    const Json body = parseBody(request.body);
    if (!body.is_object() || body.value("confirm", std::string()) != "DELETE")
      return error(400, "the deletion must be confirmed");
    // Everything this stub keeps for anyone goes: it holds no accounts.
    const auto results = static_cast<std::int64_t>(results_.size());
    results_.clear();
    Reply reply;
    reply.body = Json{{"receipt", Json{{"rows", Json{{"speed_test_results", results},
                                                     {"desktop_installation", 1},
                                                     {"auth_user", 0}}}}}};
    return reply;
  }
  return reading(path, request);
}

DevBackend::Reply DevBackend::reading(const std::string& path, const Request& request) {
  const Json body = parseBody(request.body);
  if (path == "/api/diagnostic-copilot") return fromAnswer(dev_readings::copilotAnalysis(body));
  if (path == "/api/diagnostic-chat") return fromAnswer(dev_readings::chatAnswer(body));
  if (path == "/api/trend-analysis") return fromAnswer(dev_readings::trendReading(body));
  if (path == "/api/crash-analysis") return fromAnswer(dev_readings::crashReading(body));
  if (path == "/api/ai/feedback") {
    Reply reply = fromAnswer(dev_readings::aiFeedback(body));
    if (reply.status == 200) ++stats_.aiRatings;
    return reply;
  }
  // "/api/storage-explanation": the second request for a key is answered "from the cache".
  const auto key = dev_readings::storageKey(body);
  const bool askedBefore = key && explainedStorageKeys_.count(*key) > 0;
  Reply reply = fromAnswer(
      dev_readings::storageExplanation(body, askedBefore, std::chrono::system_clock::now()));
  // Remembered only after a 200, so a refused request does not make the next one look cached.
  if (key && reply.status == 200) explainedStorageKeys_.insert(*key);
  return reply;
}

// The returned id is what the client's status report must carry, and desktopCommands() files that
// status under it.
std::string DevBackend::queueCommand(const std::string& kind, const std::string& target) {
  const std::string id = "dev-command-" + std::to_string(nextId_++);
  Json command{{"id", id}, {"kind", kind}, {"createdAt", nowIso()}};
  if (!target.empty()) command["target"] = target;
  pendingCommands_.push_back(std::move(command));
  return id;
}

DevBackend::Reply DevBackend::desktopCommands(const Request& request) {
  Reply reply;
  if (request.method == "GET") {
    // Reading does not empty the queue: a command is handed out on each poll until a status for
    // its id is posted.
    reply.body = Json{{"commands", Json(pendingCommands_)}};
    return reply;
  }
  const Json body = parseBody(request.body);
  if (!body.is_object() || !body.contains("id") || !body["id"].is_string() ||
      !body.contains("status") || !body["status"].is_string()) {
    return error(400, "the body must be {\"id\", \"status\"}");
  }
  const std::string id = body["id"].get<std::string>();
  const std::string status = body["status"].get<std::string>();
  // A command the program has taken is not handed out again.
  pendingCommands_.erase(std::remove_if(pendingCommands_.begin(), pendingCommands_.end(),
                                        [&](const Json& c) { return c["id"] == id; }),
                         pendingCommands_.end());
  // Any status takes the command off the queue, and the newest one replaces the last. An unknown
  // id is recorded as well.
  commandStatuses_[id] = status;
  std::string detail;
  for (const char* key : {"resultRef", "error"}) {
    if (body.contains(key) && body[key].is_string()) detail = " " + body[key].get<std::string>();
  }
  std::printf("command %s %s%s\n", id.c_str(), status.c_str(), detail.c_str());
  // Output to a pipe is held back in a buffer; flushing lets a watching process see the line at
  // once.
  std::fflush(stdout);
  reply.body = Json{{"ok", true}};
  return reply;
}

DevBackend::Reply DevBackend::submitResult(const Request& request) {
  const Json body = parseBody(request.body);
  if (!body.is_object() || !body.contains("result") || !body["result"].is_object()) {
    return error(400, "the body must be {\"source\", \"result\"}");
  }
  const Json& result = body["result"];
  StoredResult stored;
  stored.city = textOr(result, "clientCity");
  stored.country = textOr(result, "clientCountry");
  stored.isp = textOr(result, "isp", "Unknown ISP");
  stored.download = numberIn(result, "download", "speed");
  stored.upload = numberIn(result, "upload", "speed");
  stored.latency = numberIn(result, "latency", "avg");
  // Speeds are required, since cityStats() sorts providers by average download and needs a number
  // there. A missing latency stays NaN, and summaryOf() leaves it out.
  if (std::isnan(stored.download) || std::isnan(stored.upload)) {
    return error(400, "the result has no download or upload speed");
  }
  results_.push_back(std::move(stored));
  ++stats_.results;
  Reply reply;
  reply.body = Json{{"id", "dev-" + std::to_string(nextId_++)}, {"createdAt", nowIso()}};
  return reply;
}

DevBackend::Reply DevBackend::cityStats(const std::string& query) const {
  const QUrlQuery parsed(QString::fromStdString(query));
  const std::string city =
      parsed.queryItemValue(QStringLiteral("city"), QUrl::FullyDecoded).toStdString();
  const std::string country =
      parsed.queryItemValue(QStringLiteral("country"), QUrl::FullyDecoded).toStdString();
  if (city.empty()) return error(400, "city is required");

  std::vector<double> download, upload, latency;
  std::map<std::string, std::vector<double>> byIsp;
  for (const auto& r : results_) {
    if (!sameText(r.city, city) || (!country.empty() && !sameText(r.country, country))) continue;
    download.push_back(r.download);
    upload.push_back(r.upload);
    latency.push_back(r.latency);
    byIsp[r.isp].push_back(r.download);
  }
  const int count = int(download.size());
  std::vector<std::pair<std::string, Json>> isps;
  for (const auto& [name, speeds] : byIsp) isps.emplace_back(name, summaryOf(speeds));
  // Fastest first. Each provider has at least one result with a real download speed, so its
  // average is never null here.
  std::sort(isps.begin(), isps.end(), [](const auto& a, const auto& b) {
    return a.second["avg"].template get<double>() > b.second["avg"].template get<double>();
  });
  Json rankings = Json::array();
  for (std::size_t i = 0; i < isps.size(); ++i) {
    rankings.push_back(Json{{"rank", i + 1},
                            {"name", isps[i].first},
                            {"testCount", byIsp[isps[i].first].size()},
                            {"download", isps[i].second}});
  }
  Reply reply;
  // hasData also asks for count > 0, so a minimum of 0 does not claim data for a city without
  // results. The figures are sent even below the minimum: with 4 results and a minimum of 5,
  // hasData is false and testCount is 4.
  reply.body = Json{{"city", city},
                    {"hasData", count > 0 && count >= minimumSampleCount_},
                    {"testCount", count},
                    {"minimumSampleCount", minimumSampleCount_},
                    {"download", summaryOf(download)},
                    {"upload", summaryOf(upload)},
                    {"latency", summaryOf(latency)},
                    {"ispRankings", std::move(rankings)}};
  return reply;
}

DevBackend::Reply DevBackend::accountSettings(const Request& request) {
  const std::string installation = headerOf(request, "x-lanternwick-installation-id");
  if (request.method == "PUT") {
    const Json body = parseBody(request.body);
    if (!body.is_object() || !body.contains("settings") || !body["settings"].is_object()) {
      return error(400, "the body must be {\"settings\": {...}}");
    }
    // Replaces the whole settings object; nothing is merged. The code below then answers a PUT
    // with what was just stored, in the same shape as a GET.
    settings_[installation] = StoredSettings{body["settings"], nowIso()};
    ++stats_.settingsWrites;
  }
  Reply reply;
  const auto it = settings_.find(installation);
  if (it == settings_.end()) {
    // `exists` tells an installation that never saved from one that saved an empty object.
    reply.body = Json{{"settings", Json::object()}, {"exists", false}, {"updatedAt", nullptr}};
  } else {
    reply.body = Json{
        {"settings", it->second.settings}, {"exists", true}, {"updatedAt", it->second.updatedAt}};
  }
  return reply;
}

DevBackend::Reply DevBackend::telemetry(const Request& request) {
  const Json body = parseBody(request.body);
  if (!body.is_object()) return error(400, "the body must be a JSON object");
  int accepted = 0;
  for (const char* list : {"events", "errors"}) {
    const auto it = body.find(list);
    if (it != body.end() && it->is_array()) accepted += int(it->size());
  }
  // Error reports are what a failed run under test has to go on: printed whole, one per line.
  const auto errors = body.find("errors");
  if (errors != body.end() && errors->is_array()) {
    for (const Json& record : *errors) {
      // value() throws on anything but an object, so other records are counted but not printed.
      if (!record.is_object()) continue;
      const Json message = record.value("message", Json());
      const Json context = record.value("context", Json::object());
      std::printf("error %s %s\n", message.is_string() ? message.get<std::string>().c_str() : "",
                  context.dump().c_str());
    }
    std::fflush(stdout);
  }
  stats_.telemetryRecords += accepted;
  Reply reply;
  reply.body = Json{{"accepted", accepted}};
  return reply;
}

DevBackend::Reply DevBackend::feedback(const Request& request) {
  const auto fields = multipartFields(headerOf(request, "content-type"), request.body);
  const auto report = fields.find("report");
  if (report == fields.end() || !parseBody(report->second).is_object()) {
    return error(400, "the field \"report\" must hold a JSON object");
  }
  // An empty screenshot part counts as none. count() comes first because at() throws on a missing
  // field.
  const bool screenshot = fields.count("screenshot") && !fields.at("screenshot").isEmpty();
  ++stats_.feedbackReports;
  if (screenshot) ++stats_.feedbackScreenshots;
  Reply reply;
  reply.body = Json{{"ok", true}, {"screenshot", screenshot}};
  return reply;
}

}  // namespace lanternwick
