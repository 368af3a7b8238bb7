#include "remote/net/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/log.h"

namespace zarvel {
namespace {

// A redirect's target is shown up to this length.
constexpr size_t kMaxShownLocation = 200;

// Where an answer's body goes, and whether it outgrew its bound.
struct BodyTarget {
  std::string* body;
  size_t max_body;
  const std::function<void(std::string_view, std::string&)>* filter;
  size_t received = 0;  // the bytes that came, filtered or not
  bool too_large = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<BodyTarget*>(target);
  const size_t bytes = size * count;
  if (sink->received + bytes > sink->max_body) {
    sink->too_large = true;
    return 0;  // ends the transfer with an error
  }
  sink->received += bytes;
  if (*sink->filter) {
    (*sink->filter)(std::string_view(data, bytes), *sink->body);
  } else {
    sink->body->append(data, bytes);
  }
  return bytes;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// A redirect's target as it may be shown: whatever stands between the
// scheme and the last '@' of the authority masked, and the password the
// request sent, plain or encoded, wherever else it appears.
std::string MaskLocation(std::string_view location, const HttpRequest& request) {
  std::string text(location.substr(0, kMaxShownLocation));
  const size_t scheme = text.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  // The authority ends at the first "/" after its last "@": a password may
  // hold "/" raw, so "?" and "#" alone bound the search.
  const size_t end = std::min(text.find_first_of("?#", start), text.size());
  const size_t at = text.rfind('@', end);
  if (at != std::string::npos && at >= start) text.replace(start, at - start, "***");
  ReplaceAll(text, request.password, "***");
  ReplaceAll(text, FormEncode(request.password), "***");
  return text;
}

bool IsRedirect(long status) {  // NOLINT(google-runtime-int): libcurl's type
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t AppendHeader(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
  const std::string_view line(data, size * count);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    // A status line starts the headers of a new answer (after a redirect
    // or a "100 Continue"): only the last answer's fields count.
    if (line.starts_with("HTTP/")) headers->clear();
    return size * count;
  }
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  headers->emplace_back(std::move(name), std::string(value));
  return size * count;
}

bool IsTlsError(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

// The kind of a failed transfer: a server that was reached but did not
// answer in HTTP is not the client asked for; the rest never got an answer.
StatusCode KindOfFailure(CURLcode code) {
  if (IsTlsError(code)) return StatusCode::kTlsFailed;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:  // an answer that is not HTTP (HTTP/0.9 refused)
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR:  // an answer beyond the request's max_body
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return StatusCode::kNotTheClient;
    // The connection broke in the call: the request may have been applied.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return StatusCode::kNoAnswer;
    default: return StatusCode::kUnreachable;
  }
}

// libcurl's progress callback, called often during a transfer and about
// once a second while it waits: ends the transfer once the call's deadline,
// or the grace after an interruption, has passed.
int CheckDeadline(void* deadline, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
                  curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
  return static_cast<const Deadline*>(deadline)->Passed() ? 1 : 0;
}

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string FirstSet(const char* first, const char* second) {
  std::string value = EnvValue(first);
  return value.empty() ? EnvValue(second) : value;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One no_proxy entry against a host, as libcurl compares them: "*" matches
// every host, a name matches itself and the names under it (a leading dot
// is dropped), case aside.
bool NoProxyEntryMatches(std::string_view entry, const std::string& host) {
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
  if (entry == "*") return true;
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  const std::string name = Lower(entry);
  if (host == name) return true;
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.") ||
         host.ends_with(".localhost");
}

// The host of an http:// or https:// URL, without its port or brackets.
std::string HostOfUrl(std::string_view url) {
  const size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.rfind(':')));
}

bool CarriesCredentials(const HttpRequest& request) {
  if (request.carries_credentials || !request.user.empty() || !request.password.empty())
    return true;
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [](const std::string& h) { return Lower(h).starts_with("authorization:"); });
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The certificate store: the one SSL_CERT_FILE names, as for other
// command-line tools, or the system's. Verification is never turned off.
void SetTrust(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Whatever the system's policy allows, nothing older than TLS 1.2, as on
  // the Deluge path.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const char* cert_file = std::getenv("SSL_CERT_FILE");
  if (cert_file != nullptr && *cert_file != '\0') curl_easy_setopt(curl, CURLOPT_CAINFO, cert_file);
}

// The failure of a transfer that ran out of time: kUnreachable when no
// request went out (no connection by then), else kNoAnswer, or kAbandoned.
Status LateFailure(CURL* curl, const Deadline& deadline) {
  long request_size = 0;  // NOLINT(google-runtime-int): libcurl's type
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
  if (request_size == 0) return deadline.Failure("", StatusCode::kUnreachable);
  return deadline.Failure("waiting for the answer");
}

}  // namespace

ProxyEnvironment ProxyEnvironmentOfProcess() {
  ProxyEnvironment env;
  // libcurl reads http_proxy in lower case only: HTTP_PROXY can be set by
  // whoever sends a request to a CGI program.
  env.http_proxy = EnvValue("http_proxy");
  env.https_proxy = FirstSet("https_proxy", "HTTPS_PROXY");
  env.all_proxy = FirstSet("all_proxy", "ALL_PROXY");
  env.no_proxy = FirstSet("no_proxy", "NO_PROXY");
  return env;
}

std::string NoProxyList(const ProxyEnvironment& env) {
  std::string list = "127.0.0.0/8,::1,localhost";
  if (!env.no_proxy.empty()) list.append(",").append(env.no_proxy);
  return list;
}

bool GoesThroughHttpProxy(std::string_view host, const ProxyEnvironment& env) {
  if (env.http_proxy.empty() && env.all_proxy.empty()) return false;
  const std::string name = Lower(host);
  if (IsLoopback(name)) return false;
  for (size_t pos = 0; pos <= env.no_proxy.size();) {
    size_t comma = env.no_proxy.find(',', pos);
    if (comma == std::string::npos) comma = env.no_proxy.size();
    const std::string_view entries = env.no_proxy;
    if (NoProxyEntryMatches(entries.substr(pos, comma - pos), name)) return false;
    pos = comma + 1;
  }
  return true;
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

HttpSession::HttpSession(CallLimits limits)
    : limits_(limits), proxy_env_(ProxyEnvironmentOfProcess()) {
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  handle_ = curl;
  if (curl == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // cookies in memory only
  // The whole call, connection included, ends by its deadline; the
  // progress callback ends it sooner after an interruption.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.deadline.count()));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckDeadline);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
  static_assert(sizeof error_detail_ == CURL_ERROR_SIZE);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail_);
  SetTrust(curl);
  // The proxy is libcurl's own choice from the environment (no CURLOPT_PROXY
  // is set); this list only keeps the loopback addresses off it.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, NoProxyList(proxy_env_).c_str());
}

HttpSession::~HttpSession() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

Result<HttpResponse> HttpSession::Send(const HttpRequest& request) {
  auto* curl = static_cast<CURL*>(handle_);
  if (curl == nullptr) return Status::Failure(StatusCode::kUnreachable, "libcurl did not start");
  HttpResponse response;
  if (!proxy_warned_ && request.url.starts_with("http://") && CarriesCredentials(request) &&
      GoesThroughHttpProxy(HostOfUrl(request.url), proxy_env_)) {
    proxy_warned_ = true;
    LogLine("warning: the credentials for ", HostOfUrl(request.url),
            " go in plain HTTP through the proxy of http_proxy/all_proxy, which can read them; "
            "name the host in no_proxy, or use an https scheme, to keep them from it");
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // A compressed answer (whatever libcurl can decode) saves time on a slow
  // link only: from a client on this machine, the client's compressing and
  // zarvel's inflating cost more than the bytes (Transmission's listing of
  // 20,000 torrents took three times as long).
  const bool compressed = !IsLoopback(Lower(HostOfUrl(request.url)));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, compressed ? "" : nullptr);
  BodyTarget body{&response.body, request.max_body, &request.body_filter};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  if (request.post || !request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (!request.user.empty() || !request.password.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
  }
  curl_slist* headers = nullptr;
  if (!request.content_type.empty())
    headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
  // An empty Expect keeps libcurl from waiting for "100 Continue" on large bodies.
  headers = curl_slist_append(headers, "Expect:");
  for (const std::string& header : request.headers)
    headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  error_detail_[0] = '\0';
  const Deadline deadline(limits_);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &deadline);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (code == CURLE_WRITE_ERROR && body.too_large) {
    return Status::Failure(StatusCode::kNotTheClient,
                           "the answer is larger than " +
                               std::to_string(std::max<size_t>(request.max_body >> 20, 1)) + " MB");
  }
  if (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_ABORTED_BY_CALLBACK)
    return LateFailure(curl, deadline);
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    const std::string_view detail = error_detail_;
    if (!detail.empty() && detail != text) text.append(" (").append(detail).append(")");
    return Status::Failure(KindOfFailure(code), std::move(text));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (IsRedirect(response.status)) {
    const std::string location = response.Header("location");
    return Status::Failure(
        StatusCode::kNotTheClient,
        "the client answered with a redirect (HTTP " + std::to_string(response.status) + ")" +
            (location.empty() ? std::string() : " to " + MaskLocation(location, request)) +
            ", which zarvel does not follow");
  }
  return response;
}

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace zarvel
