// The readers of qBittorrent's Web API answers: any bytes are read or
// refused with a Status, never a crash, and what is read keeps the readers'
// promises. The first input byte picks the reader (and the HTTP status for
// the readers that take one: the byte's remainder by 5 is the reader, its
// quotient the status); the rest is the answer's text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "remote/qbittorrent_answers.h"

namespace {

namespace answers = zarvel::qbittorrent;
using zarvel::RemoteTorrent;
using zarvel::RemoteTracker;
using zarvel::Result;
using zarvel::Status;
using zarvel::StatusCode;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "qbittorrent_fuzzer: %s\n", what);
  std::abort();
}

constexpr long kStatuses[] = {200, 204, 400, 401,
                              403, 404, 409, 500};  // NOLINT(google-runtime-int)

bool IsLowerHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return !text.empty();
}

void CheckRefusal(const Status& status) {
  if (status.code() != StatusCode::kNotTheClient) Fail("a refused answer without kNotTheClient");
  if (status.text().empty()) Fail("a refused answer without a text");
}

void CheckTorrentList(std::string_view body) {
  Result<std::vector<RemoteTorrent>> listed = answers::ParseTorrentList(body);
  if (!listed.ok()) {
    CheckRefusal(listed.status());
    return;
  }
  for (const RemoteTorrent& torrent : listed.value()) {
    if (!IsLowerHex(torrent.info_hash)) Fail("an info hash that is not lower-case hex");
    if (torrent.handle != torrent.info_hash) Fail("a handle other than the info hash");
    if (!torrent.trackers.empty()) Fail("trackers from the torrent list");
  }
}

void CheckTrackerList(std::string_view body) {
  Result<std::vector<RemoteTracker>> trackers = answers::ParseTrackerList(body);
  if (!trackers.ok()) {
    CheckRefusal(trackers.status());
    return;
  }
  for (const RemoteTracker& tracker : trackers.value()) {
    if (tracker.tier < 0) Fail("a tracker in a negative tier");
    if (tracker.url == "** [DHT] **" || tracker.url == "** [PeX] **" ||
        tracker.url == "** [LSD] **") {
      Fail("a pseudo entry kept as a tracker");
    }
  }
}

void CheckVersion(std::string_view body) {
  Result<answers::WebApiVersion> version = answers::ParseWebApiVersion(body);
  if (!version.ok()) {
    CheckRefusal(version.status());
    return;
  }
  const answers::WebApiVersion& read = version.value();
  if (read.major < 0 || read.minor < 0 || read.patch < 0) Fail("a negative version part");
  const std::string text = std::to_string(read.major) + "." + std::to_string(read.minor) + "." +
                           std::to_string(read.patch);
  Result<answers::WebApiVersion> again = answers::ParseWebApiVersion(text);
  if (!again.ok() || again.value() != read) Fail("a version that does not read back");
}

void CheckLogin(long status, std::string_view body) {  // NOLINT(google-runtime-int)
  const Status login = answers::ReadLoginAnswer(status, body);
  const StatusCode code = login.code();
  if (code != StatusCode::kOk && code != StatusCode::kLoginRefused &&
      code != StatusCode::kNotTheClient) {
    Fail("a login answer of another kind");
  }
  if (code == StatusCode::kOk && (status < 200 || status >= 300)) Fail("a login without a 2xx");
}

void CheckEdit(long status, std::string_view body) {  // NOLINT(google-runtime-int)
  const Status edit = answers::ReadEditAnswer(status, body);
  if (edit.ok() != (status >= 200 && status < 300)) Fail("an edit answer read against its status");
  const std::string shown = answers::ShortAnswerText(body);
  if (shown.size() > 200) Fail("a long answer shown");
  for (const char c : shown) {
    if (c < ' ' || c > '~') Fail("an answer shown with a byte that is not printable");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const long status = kStatuses[(data[0] / 5) % std::size(kStatuses)];  // NOLINT
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: CheckTorrentList(body); break;
    case 1: CheckTrackerList(body); break;
    case 2: CheckVersion(body); break;
    case 3: CheckLogin(status, body); break;
    default: CheckEdit(status, body); break;
  }
  return 0;
}
