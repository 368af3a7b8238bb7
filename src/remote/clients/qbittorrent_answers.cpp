#include "remote/clients/qbittorrent_answers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "remote/net/http_session.h"
#include "remote/tracker_restore.h"
#include "remote/wire/json_stream.h"

namespace zarvel::qbittorrent {
namespace {

using Json = nlohmann::json;

// qBittorrent lists DHT, PeX and LSD beside the trackers, in tier -1.
constexpr std::array<std::string_view, 3> kPseudoTrackers = {"** [DHT] **", "** [PeX] **",
                                                             "** [LSD] **"};
// A tracker's status "disabled"; qBittorrent gives it to the pseudo entries
// and to a tracker the torrent may not use.
constexpr int64_t kTrackerDisabled = 0;
constexpr size_t kMaxShownAnswer = 200;

std::string_view TrimAsciiSpace(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

bool IsSuccess(long status) {  // NOLINT(google-runtime-int): libcurl's type
  return status >= 200 && status < 300;
}

Status NotTheClient(std::string text) {
  return Status::Failure(StatusCode::kNotTheClient, std::move(text));
}

// Reads a whole number in [min, max] from a JSON number, or from a string
// of digits as older Web APIs gave some fields.
bool ReadInt(const Json& value, int64_t min, int64_t max, int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(max)) return false;
    out = static_cast<int64_t>(number);
    return out >= min;
  }
  if (value.is_number_integer()) {
    out = value.get<int64_t>();
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out);
    if (text.empty() || error != std::errc{} || stop != end) return false;
  } else {
    return false;
  }
  return out >= min && out <= max;
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string LowerHex(std::string_view hex) {
  std::string out(hex);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The answer as a JSON array, or why it is not one.
Result<Json> ParseArray(std::string_view body, std::string_view what,
                        const Json::parser_callback_t& keep = nullptr) {
  Json parsed = Json::parse(body, keep, false);
  if (parsed.is_discarded()) return NotTheClient(std::string(what) + " is not JSON");
  if (!parsed.is_array()) return NotTheClient(std::string(what) + " is not a JSON array");
  return parsed;
}

// The string field `key` of `object`, or null when it is missing or of
// another type.
const std::string* StringField(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool IsPseudoTracker(std::string_view url) {
  return std::find(kPseudoTrackers.begin(), kPseudoTrackers.end(), url) != kPseudoTrackers.end();
}

// One entry of the tracker list; `keep` is false for DHT, PeX and LSD.
Status ReadTracker(const Json& entry, size_t index, RemoteTracker& tracker, bool& keep) {
  const std::string where = "tracker entry " + std::to_string(index + 1);
  if (!entry.is_object()) return NotTheClient(where + " is not a JSON object");
  const std::string* url = StringField(entry, "url");
  if (url == nullptr) return NotTheClient(where + " has no \"url\" text");
  keep = !IsPseudoTracker(*url);
  if (!keep) return Status::Ok();
  const auto tier = entry.find("tier");
  int64_t tier_number = 0;
  if (tier == entry.end() || !ReadInt(*tier, -1, std::numeric_limits<int>::max(), tier_number)) {
    return NotTheClient(where + " has no \"tier\" number");
  }
  keep = tier_number >= 0;
  tracker.url = *url;
  tracker.tier = static_cast<int>(tier_number);
  tracker.enabled = true;
  if (const auto status = entry.find("status"); status != entry.end()) {
    int64_t status_number = 0;
    if (!ReadInt(*status, 0, std::numeric_limits<int>::max(), status_number))
      return NotTheClient(where + " has a \"status\" that is not a number");
    tracker.enabled = status_number != kTrackerDisabled;
  }
  return Status::Ok();
}

// The trackers of a JSON array of tracker entries, in their order, without
// the entries that stand for DHT, PeX and LSD.
Result<std::vector<RemoteTracker>> ReadTrackerArray(const Json& entries) {
  std::vector<RemoteTracker> trackers;
  for (size_t i = 0; i < entries.size(); ++i) {
    RemoteTracker tracker;
    bool keep = false;
    Status read = ReadTracker(entries[i], i, tracker, keep);
    if (!read.ok()) return read;
    if (keep) trackers.push_back(std::move(tracker));
  }
  return trackers;
}

Result<ListedTorrent> ReadTorrent(const Json& entry, size_t index) {
  const std::string where = "torrent " + std::to_string(index + 1) + " of the list";
  if (!entry.is_object()) return NotTheClient(where + " is not a JSON object");
  const std::string* hash = StringField(entry, "hash");
  if (hash == nullptr || hash->empty() || !IsHex(*hash))
    return NotTheClient(where + " has no hexadecimal \"hash\"");
  const std::string* name = StringField(entry, "name");
  if (name == nullptr) return NotTheClient(where + " has no \"name\" text");
  ListedTorrent listed;
  listed.torrent.info_hash = LowerHex(*hash);
  listed.torrent.handle = listed.torrent.info_hash;
  listed.torrent.name = *name;
  if (const auto trackers = entry.find("trackers"); trackers != entry.end()) {
    if (!trackers->is_array())
      return NotTheClient(where + " has a \"trackers\" that is not a list");
    Result<std::vector<RemoteTracker>> read = ReadTrackerArray(*trackers);
    if (!read.ok()) return NotTheClient("the trackers of " + where + ": " + read.error_text());
    listed.torrent.trackers = std::move(read.value());
    listed.trackers_listed = true;
  }
  return listed;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ReadVersionPart(std::string_view text, int& out) {
  constexpr size_t kMaxDigits = 6;
  if (text.empty() || text.size() > kMaxDigits) return false;
  if (!std::all_of(text.begin(), text.end(), IsDigit)) return false;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && stop == text.data() + text.size();
}

// Reads from one to `max_count` numbers separated by dots off the front of
// `text`, at least `min_count` of them, and leaves what follows in `text`.
bool ReadVersionParts(std::string_view& text, size_t min_count, size_t max_count,
                      std::array<int, 4>& parts) {
  size_t count = 0;
  while (true) {
    const auto digits =
        static_cast<size_t>(std::find_if_not(text.begin(), text.end(), IsDigit) - text.begin());
    if (!ReadVersionPart(text.substr(0, digits), parts[count])) return false;
    text.remove_prefix(digits);
    ++count;
    if (count == max_count || !text.starts_with('.')) break;
    text.remove_prefix(1);  // a number must follow the dot
  }
  return count >= min_count;
}

// A pre-release suffix after the numbers: "beta1", "rc1", "alpha2".
bool IsReleaseSuffix(std::string_view text) {
  constexpr size_t kMaxSuffix = 16;
  if (text.empty()) return true;
  if (text.size() > kMaxSuffix || std::isalpha(static_cast<unsigned char>(text.front())) == 0)
    return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

Status ReadLoginAnswer(long status, std::string_view body) {  // NOLINT(google-runtime-int)
  // The answer's text is never shown: a server that is not the client may
  // send back the form it was given, password and all.
  const std::string_view text = TrimAsciiSpace(body);
  if (IsSuccess(status) && text == "Ok.") return Status::Ok();
  // Web API 2.14.0 (qBittorrent 5.2) answers a good login with no content.
  if (status == 204 && text.empty()) return Status::Ok();
  if (text == "Fails.") {
    return Status::Failure(StatusCode::kLoginRefused,
                           "qBittorrent refused the user name or password");
  }
  // From 2.14.0 a wrong user name or password is a 401.
  if (status == 401) {
    return Status::Failure(StatusCode::kLoginRefused,
                           "qBittorrent refused the user name or password (HTTP 401)");
  }
  if (status == 403) {
    if (text.find("banned") != std::string_view::npos) {
      return Status::Failure(StatusCode::kLoginRefused,
                             "qBittorrent has banned this address after too many failed logins "
                             "(HTTP 403); it lifts the ban after the time its Web UI options set");
    }
    return Status::Failure(StatusCode::kLoginRefused, "the login was refused (HTTP 403)");
  }
  if (status == 404) return NotTheClient("no qBittorrent Web API at this address (HTTP 404)");
  return NotTheClient("the answer to the login is not qBittorrent's (HTTP " +
                      std::to_string(status) + ")");
}

Result<Version> ParseWebApiVersion(std::string_view body) {
  std::string_view text = TrimAsciiSpace(body);
  std::array<int, 4> parts = {0, 0, 0, 0};
  if (!ReadVersionParts(text, 1, 3, parts) || !text.empty())
    return NotTheClient("the Web API version is not qBittorrent's");
  return Version{parts[0], parts[1], parts[2]};
}

Result<Version> ParseProgramVersion(std::string_view body) {
  std::string_view text = TrimAsciiSpace(body);
  if (text.starts_with('v')) text.remove_prefix(1);
  std::array<int, 4> parts = {0, 0, 0, 0};
  if (!ReadVersionParts(text, 2, 4, parts) || !IsReleaseSuffix(text))
    return NotTheClient("the program version is not qBittorrent's");
  return Version{parts[0], parts[1], parts[2]};
}

bool HasTrackerCalls(const Version& web_api) { return web_api >= Version{2, 2, 0}; }

Calls ChooseCalls(const Version& web_api, const Version& program) {
  Calls calls;
  // includeTrackers came while the Web API was 2.11.3 in development; 2.11.4
  // is the first release (5.1.0) that has it.
  calls.list_with_trackers = web_api >= Version{2, 11, 4};
  calls.remove_decodes_twice = program >= Version{5, 0, 4};
  return calls;
}

std::string EditTrackerForm(std::string_view hash, std::string_view old_url,
                            std::string_view new_url) {
  const std::string old_encoded = FormEncode(old_url);
  return "hash=" + FormEncode(hash) + "&origUrl=" + old_encoded + "&url=" + old_encoded +
         "&newUrl=" + FormEncode(new_url);
}

Result<std::string> RemoveTrackersForm(std::string_view hash, std::string_view url,
                                       const Calls& calls) {
  if (calls.remove_decodes_twice) {
    // The inner encoding also keeps a byte outside ASCII whole through the
    // call's own decoding, which reads the text as Latin-1 bytes.
    return "hash=" + FormEncode(hash) + "&urls=" + FormEncode(FormEncode(url));
  }
  if (url.find('|') != std::string_view::npos)
    return Status::Error("removeTrackers cannot name a URL that holds '|'");
  return "hash=" + FormEncode(hash) + "&urls=" + FormEncode(url);
}

std::string AddTrackerForm(std::string_view hash, std::string_view url, int tier) {
  return "hash=" + FormEncode(hash) + "&urls=" +
         FormEncode(std::string(static_cast<size_t>(std::max(tier, 0)), '\n') + std::string(url));
}

RestoreCalls PlanRestore(const std::vector<RemoteTracker>& now,
                         const std::vector<RemoteTracker>& recorded) {
  TierRestore plan = PlanTierRestore(now, recorded);
  RestoreCalls calls{std::move(plan.edit), std::move(plan.remove), {}};
  for (size_t i = 0; i < recorded.size(); ++i) {
    if (plan.missing[i]) calls.add.emplace_back(recorded[i].url, recorded[i].tier);
  }
  return calls;
}

std::vector<std::string> TorrentListFields() { return {"hash", "name", "trackers"}; }

Result<std::vector<ListedTorrent>> ParseTorrentList(std::string_view body) {
  // Read as it is parsed, a torrent at a time: of the fifty-odd fields of
  // each only those a move needs are built (a tree of them all grows by
  // kilobytes a torrent), the hash, the name, and of each tracker the
  // fields ParseTrackerList reads. After the first torrent that is wrong
  // the rest is only parsed, so that an answer that is not JSON says so.
  std::vector<ListedTorrent> torrents;
  Status failure = Status::Ok();
  JsonStreamRule rule;
  rule.keep_outside = [](const std::vector<std::string>& /*path*/, std::string_view /*key*/) {
    return false;
  };
  const std::vector<std::string> fields = TorrentListFields();
  rule.keep_inside = [&fields](size_t depth, std::string_view key) {
    if (depth == 1) return std::find(fields.begin(), fields.end(), key) != fields.end();
    if (depth == 3) return key == "url" || key == "tier" || key == "status";
    return true;
  };
  rule.on_element = [&](Json&& entry) {
    Result<ListedTorrent> torrent = ReadTorrent(entry, torrents.size());
    if (!torrent.ok()) {
      failure = torrent.status();
      return false;
    }
    torrents.push_back(std::move(torrent.value()));
    return true;
  };
  const std::optional<Json> document = ReadJsonStream(body, rule);
  if (!document) return NotTheClient("the torrent list is not JSON");
  if (!document->is_array()) return NotTheClient("the torrent list is not a JSON array");
  if (!failure.ok()) return failure;
  return torrents;
}

Result<std::vector<RemoteTracker>> ParseTrackerList(std::string_view body) {
  Result<Json> parsed = ParseArray(body, "the tracker list");
  if (!parsed.ok()) return parsed.status();
  return ReadTrackerArray(parsed.value());
}

Status ReadEditAnswer(long status, std::string_view body) {  // NOLINT(google-runtime-int)
  if (IsSuccess(status)) return Status::Ok();
  const std::string said = ShortAnswerText(body);
  const std::string code = " (HTTP " + std::to_string(status) + ")";
  const std::string message = said.empty() ? code : ": " + said + code;
  switch (status) {
    case 409: return Status::Error("qBittorrent refused the change" + message);
    case 404: return Status::Error("the torrent is no longer in qBittorrent" + code);
    case 403: return Status::Error("qBittorrent no longer accepts the login" + code);
    case 400: return Status::Error("qBittorrent found the request's parameters wrong" + message);
    default: return Status::Error("qBittorrent did not make the change" + message);
  }
}

std::string ShortAnswerText(std::string_view body) {
  const std::string_view line = TrimAsciiSpace(body.substr(0, body.find('\n')));
  if (line.size() > kMaxShownAnswer) return {};
  const bool printable =
      std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; });
  return printable ? std::string(line) : std::string();
}

}  // namespace zarvel::qbittorrent
