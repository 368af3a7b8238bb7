#include "remote/clients/transmission_answers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

#include "remote/tracker_restore.h"
#include "remote/wire/json_stream.h"

namespace zarvel {
namespace {

using Json = nlohmann::json;

// The first RPC version whose torrent-set takes a trackerList.
constexpr int kTrackerListVersion = 17;
// The first RPC version of Transmission 4.1, the first with JSON-RPC.
constexpr int kJsonRpcVersion = 18;
constexpr int kJsonRpcSemverMajor = 6;

Status NotTransmission(std::string_view why) {
  return Status::Failure(StatusCode::kNotTheClient,
                         "the answer is not Transmission's RPC: " + std::string(why));
}

// The names that differ between the two forms.
struct Names {
  const char* session_get;
  const char* torrent_get;
  const char* torrent_set;
  const char* hash_string;
  const char* tracker_list;
  const char* tracker_replace;
  const char* tracker_remove;
  const char* tracker_add;
  const char* rpc_version;
  const char* rpc_version_semver;
};

constexpr Names kLegacyNames{"session-get", "torrent-get",       "torrent-set",   "hashString",
                             "trackerList", "trackerReplace",    "trackerRemove", "trackerAdd",
                             "rpc-version", "rpc-version-semver"};
// Transmission 4.1 and later name every method and field in snake_case.
constexpr Names kJsonRpcNames{"session_get",  "torrent_get",       "torrent_set",    "hash_string",
                              "tracker_list", "tracker_replace",   "tracker_remove", "tracker_add",
                              "rpc_version",  "rpc_version_semver"};

const Names& NamesOf(RpcForm form) {
  return form == RpcForm::kJsonRpc ? kJsonRpcNames : kLegacyNames;
}

std::string MakeRequest(RpcForm form, const char* method, Json arguments, int64_t request_id) {
  Json request;
  if (form == RpcForm::kJsonRpc) {
    request = {{"jsonrpc", "2.0"},
               {"method", method},
               {"params", std::move(arguments)},
               {"id", request_id}};
  } else {
    request = {{"method", method}, {"arguments", std::move(arguments)}, {"tag", request_id}};
  }
  return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The daemon's text of a JSON-RPC error object: its message, and the
// detail Transmission puts in data.error_string.
Status JsonRpcError(const Json& error) {
  if (!error.is_object()) return NotTransmission("an \"error\" that is not an object");
  const auto message = error.find("message");
  if (message == error.end() || !message->is_string())
    return NotTransmission("an error without a message");
  std::string text = "Transmission answered: " + message->get<std::string>();
  const auto data = error.find("data");
  if (data != error.end() && data->is_object()) {
    const auto detail = data->find("error_string");
    if (detail != data->end() && detail->is_string())
      text += " (" + detail->get<std::string>() + ")";
  }
  return Status::Error(text);
}

// The answer's arguments (the old form) or result (JSON-RPC), once it
// says success.
Result<const Json*> PayloadOf(const Json& answer, RpcForm form) {
  if (!answer.is_object()) return NotTransmission("not a JSON object");
  if (form == RpcForm::kJsonRpc) {
    const auto version = answer.find("jsonrpc");
    if (version == answer.end() || *version != "2.0") return NotTransmission("no \"jsonrpc\"");
    const auto error = answer.find("error");
    if (error != answer.end()) return JsonRpcError(*error);
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object()) return NotTransmission("no \"result\"");
    return &*result;
  }
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_string()) return NotTransmission("no \"result\"");
  if (result->get_ref<const std::string&>() != "success")
    return Status::Error("Transmission answered: " + result->get_ref<const std::string&>());
  const auto arguments = answer.find("arguments");
  if (arguments == answer.end() || !arguments->is_object())
    return NotTransmission("no \"arguments\"");
  return &*arguments;
}

Result<Json> ParseJson(std::string_view answer) {
  Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return NotTransmission("not JSON");
  return parsed;
}

const std::string* StringField(const Json& object, const char* name) {
  const auto field = object.find(name);
  if (field == object.end() || !field->is_string()) return nullptr;
  return &field->get_ref<const std::string&>();
}

bool IntField(const Json& object, const char* name, int64_t& value) {
  const auto field = object.find(name);
  if (field == object.end() || !field->is_number_integer()) return false;
  value = field->get<int64_t>();
  return true;
}

Result<RemoteTracker> ReadTracker(const Json& entry) {
  if (!entry.is_object()) return NotTransmission("a tracker that is not an object");
  const std::string* announce = StringField(entry, "announce");
  int64_t id = 0;
  int64_t tier = 0;
  if (announce == nullptr || !IntField(entry, "id", id) || !IntField(entry, "tier", tier))
    return NotTransmission("a tracker without announce, id or tier");
  if (tier < INT32_MIN || tier > INT32_MAX) return NotTransmission("a tier out of range");
  RemoteTracker tracker;
  tracker.url = *announce;
  tracker.tier = static_cast<int>(tier);
  tracker.handle = std::to_string(id);
  return tracker;
}

Result<RemoteTorrent> ReadTorrent(const Json& entry, const Names& names) {
  if (!entry.is_object()) return NotTransmission("a torrent that is not an object");
  int64_t id = 0;
  const std::string* hash = StringField(entry, names.hash_string);
  const std::string* name = StringField(entry, "name");
  const auto trackers = entry.find("trackers");
  if (!IntField(entry, "id", id) || hash == nullptr || name == nullptr || trackers == entry.end() ||
      !trackers->is_array())
    return NotTransmission("a torrent without id, hash, name or trackers");
  RemoteTorrent torrent;
  torrent.handle = std::to_string(id);
  torrent.info_hash = *hash;
  torrent.name = *name;
  for (const Json& item : *trackers) {
    Result<RemoteTracker> tracker = ReadTracker(item);
    if (!tracker.ok()) return tracker.status();
    torrent.trackers.push_back(std::move(tracker.value()));
  }
  return torrent;
}

// The leading "X.Y.Z" of a version text; false when it has none.
bool ReadVersionNumbers(std::string_view text, std::array<int, 3>& numbers) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    const auto [next, error] = std::from_chars(at, end, numbers[i]);
    if (error != std::errc() || numbers[i] < 0) return false;
    at = next;
  }
  return true;
}

// --- Transmission's view of a tracker URL: tr_urlParse and
// tr_urlParseTracker (libtransmission/web-utils.cc, 4.0.x and 4.1.x).

struct TrackerKey {
  std::string_view scheme;
  std::string_view host;
  int port = -1;
  std::string_view path;
  std::string_view query;
};

std::string_view StripSpace(std::string_view text) {  // tr_strvStrip
  const auto is_space = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text before `delimiter`, which `rest` then starts after (tr_strvSep).
std::string_view TakeUntil(std::string_view& rest, char delimiter) {
  const size_t at = rest.find(delimiter);
  const std::string_view token = rest.substr(0, at);
  rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
  return token;
}

bool UrlCharsAreValid(std::string_view url) {  // urlCharsAreValid (RFC 2396)
  constexpr std::string_view kValid =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!~*'();/"
      "?:@&=+$,<>#%\"{}|\\^[]`";
  return !url.empty() && std::all_of(url.begin(), url.end(), [&](char ch) {
    return kValid.find(ch) != std::string_view::npos;
  });
}

int ParsePort(std::string_view text) {  // parsePort: from_chars, trailing text ignored
  int port = -1;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && port >= 0 && port <= 65535 ? port : -1;
}

std::string_view DefaultPort(std::string_view scheme) {  // getPortForScheme
  if (scheme == "http" || scheme == "udp") return "80";
  if (scheme == "https") return "443";
  return "-1";
}

void ReadAuthority(std::string_view authority, std::string_view scheme, TrackerKey& key) {
  std::string_view rest = authority;
  if (!rest.empty() && rest.front() == '[') {  // an IPv6 literal
    rest.remove_prefix(1);
    key.host = TakeUntil(rest, ']');
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  } else if (std::count(rest.begin(), rest.end(), ':') > 1) {  // IPv6 without brackets
    key.host = rest;
    rest = {};
  } else {
    key.host = TakeUntil(rest, ':');
  }
  key.port = ParsePort(!rest.empty() ? rest : DefaultPort(scheme));
}

std::optional<TrackerKey> ParseTrackerKey(std::string_view url) {
  url = StripSpace(url);
  if (!UrlCharsAreValid(url)) return std::nullopt;
  TrackerKey key;
  key.scheme = TakeUntil(url, ':');
  if (key.scheme != "http" && key.scheme != "https" && key.scheme != "udp") return std::nullopt;
  if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
    const size_t end = url.find_first_of("/?#");
    ReadAuthority(url.substr(0, end), key.scheme, key);
    url = end == std::string_view::npos ? std::string_view() : url.substr(end);
  }
  const size_t path_end = url.find_first_of("?#");
  key.path = url.substr(0, path_end);
  url = path_end == std::string_view::npos ? std::string_view() : url.substr(path_end);
  if (!url.empty() && url.front() == '?') key.query = url.substr(1, url.find('#') - 1);
  return key;
}

// tr_announce_list::can_add's test (announce-list.cc): the query counts
// from 4.0.4 on.
bool SameKey(const TrackerKey& a, const TrackerKey& b, bool query_counts) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.path == b.path &&
         (!query_counts || a.query == b.query);
}

}  // namespace

int SemverMajor(std::string_view text) {
  int major = -1;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), major);
  if (error != std::errc() || major < 0) return -1;
  if (next != text.data() + text.size() && *next != '.') return -1;
  return major;
}

RpcForm FormOf(const RpcSession& session) {
  return session.semver_major >= kJsonRpcSemverMajor ? RpcForm::kJsonRpc : RpcForm::kLegacy;
}

bool QueryTellsTrackersApart(const RpcSession& session) {
  if (session.rpc_version != kTrackerListVersion) return true;
  // RPC 17 is every 4.0.x release: only the version text tells 4.0.4 from
  // 4.0.3. A text that is not a version is taken for the stricter rule.
  std::array<int, 3> numbers{};
  if (!ReadVersionNumbers(session.version, numbers)) return false;
  return numbers > std::array<int, 3>{4, 0, 3};
}

Result<RpcSession> ParseSession(std::string_view answer, RpcForm form) {
  Result<Json> parsed = ParseJson(answer);
  if (!parsed.ok()) return parsed.status();
  Result<const Json*> payload = PayloadOf(parsed.value(), form);
  if (!payload.ok()) return payload.status();
  const Json& fields = *payload.value();
  const Names& names = NamesOf(form);
  RpcSession session;
  if (const std::string* semver = StringField(fields, names.rpc_version_semver))
    session.semver_major = SemverMajor(*semver);
  if (const std::string* version = StringField(fields, "version")) session.version = *version;
  int64_t rpc_version = 0;
  if (IntField(fields, names.rpc_version, rpc_version)) {
    if (rpc_version < 0 || rpc_version > 1000000) return NotTransmission("no \"rpc-version\"");
    session.rpc_version = static_cast<int>(rpc_version);
  } else if (form == RpcForm::kJsonRpc && session.semver_major >= kJsonRpcSemverMajor) {
    // rpc_version is deprecated from 4.1.0 on: the semver says enough.
    session.rpc_version = kJsonRpcVersion;
  } else {
    return NotTransmission("no \"rpc-version\"");
  }
  return session;
}

// Read as it is parsed (ReadJsonStream): each torrent is built, read and
// dropped, with only the fields a move reads, and the answer's other members
// are built only where PayloadOf reads them. The answer for every torrent of
// the daemon is held once, as its text, and never as a document besides.
Result<std::vector<RemoteTorrent>> ParseTorrentList(std::string_view answer, RpcForm form) {
  const std::string payload_name = form == RpcForm::kJsonRpc ? "result" : "arguments";
  const Names& names = NamesOf(form);
  std::vector<RemoteTorrent> list;
  Status failure = Status::Ok();
  bool not_object = false;
  JsonStreamRule rule;
  rule.array_path = {payload_name, "torrents"};
  rule.keep_outside = [&](const std::vector<std::string>& path, std::string_view key) {
    if (path.empty()) {
      return key == "result" || key == "arguments" || key == "error" || key == "jsonrpc";
    }
    return path.size() > 1 || path[0] != payload_name || key == "torrents";
  };
  rule.keep_inside = [&](size_t depth, std::string_view key) {
    if (depth == 1)
      return key == "id" || key == names.hash_string || key == "name" || key == "trackers";
    if (depth == 3) return key == "announce" || key == "id" || key == "tier";
    return true;
  };
  rule.on_element = [&](Json&& entry) {
    if (!entry.is_object()) {
      not_object = true;
      return false;
    }
    Result<RemoteTorrent> torrent = ReadTorrent(entry, names);
    if (!torrent.ok()) {
      failure = torrent.status();
      return false;
    }
    list.push_back(std::move(torrent.value()));
    return true;
  };
  const std::optional<Json> parsed = ReadJsonStream(answer, rule);
  if (!parsed) return NotTransmission("not JSON");
  Result<const Json*> payload = PayloadOf(*parsed, form);
  if (!payload.ok()) return payload.status();
  const auto torrents = payload.value()->find("torrents");
  if (torrents == payload.value()->end() || !torrents->is_array())
    return NotTransmission("no \"torrents\" list");
  if (not_object) return NotTransmission("a torrent that is not an object");
  if (!failure.ok()) return failure;
  return list;
}

Status ParseRpcResult(std::string_view answer, RpcForm form) {
  Result<Json> parsed = ParseJson(answer);
  if (!parsed.ok()) return parsed.status();
  return PayloadOf(parsed.value(), form).status();
}

std::string MakeSessionGet(RpcForm form, int64_t request_id) {
  return MakeRequest(form, NamesOf(form).session_get, Json::object(), request_id);
}

std::string MakeTorrentGet(RpcForm form, int64_t request_id, std::optional<int64_t> torrent_id) {
  const Names& names = NamesOf(form);
  Json arguments = {{"fields", {"id", names.hash_string, "name", "trackers"}}};
  if (torrent_id) arguments["ids"] = {*torrent_id};
  return MakeRequest(form, names.torrent_get, std::move(arguments), request_id);
}

std::string MakeTorrentSet(RpcForm form, int64_t request_id, int64_t torrent_id,
                           const TrackerSet& trackers) {
  const Names& names = NamesOf(form);
  Json arguments = {{"ids", {torrent_id}}};
  if (trackers.list) arguments[names.tracker_list] = *trackers.list;
  if (!trackers.replace.empty()) {
    Json& replace = arguments[names.tracker_replace] = Json::array();
    for (const auto& [id, url] : trackers.replace) {
      replace.push_back(id);
      replace.push_back(url);
    }
  }
  if (!trackers.remove.empty()) arguments[names.tracker_remove] = trackers.remove;
  if (!trackers.add.empty()) arguments[names.tracker_add] = trackers.add;
  return MakeRequest(form, names.torrent_set, std::move(arguments), request_id);
}

bool SameTrackerToTransmission(std::string_view a, std::string_view b, bool query_counts) {
  const std::optional<TrackerKey> first = ParseTrackerKey(a);
  const std::optional<TrackerKey> second = ParseTrackerKey(b);
  return first && second && SameKey(*first, *second, query_counts);
}

Result<std::string> MakeTrackerListText(const std::vector<RemoteTracker>& trackers,
                                        std::string_view new_url, bool query_counts) {
  std::map<int, std::vector<const RemoteTracker*>> tiers;
  bool has_new = false;
  for (const RemoteTracker& tracker : trackers) {
    if (tracker.url.find_first_of("\r\n") != std::string::npos)
      return Status::Error("the tracker URL " + tracker.url + " holds a line break");
    tiers[tracker.tier].push_back(&tracker);
    has_new = has_new || tracker.url == new_url;
  }
  // Transmission parses the text in order and refuses the whole of it at a
  // URL that is one it already has (announce-list.cc, parse and can_add).
  const std::optional<TrackerKey> new_key = ParseTrackerKey(new_url);
  std::vector<TrackerKey> kept;
  bool new_written = false;
  std::string text;
  for (const auto& [tier, members] : tiers) {
    std::string tier_text;
    for (const RemoteTracker* tracker : members) {
      const bool is_new = tracker->url == new_url;
      if (is_new && new_written) continue;
      const std::optional<TrackerKey> key = ParseTrackerKey(tracker->url);
      if (!is_new && key) {
        if (has_new && new_key && SameKey(*key, *new_key, query_counts)) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const TrackerKey& other) {
              return SameKey(*key, other, query_counts);
            }))
          continue;
      }
      if (key) kept.push_back(*key);
      new_written = new_written || is_new;
      tier_text += tracker->url + "\n";
    }
    if (tier_text.empty()) continue;
    if (!text.empty()) text += "\n";
    text += tier_text;
  }
  return text;
}

namespace {

// The trackers of `list` by tier, the tiers in ascending order.
std::vector<std::vector<const RemoteTracker*>> GroupsOf(const std::vector<RemoteTracker>& list) {
  std::map<int, std::vector<const RemoteTracker*>> by_tier;
  for (const RemoteTracker& tracker : list) by_tier[tracker.tier].push_back(&tracker);
  std::vector<std::vector<const RemoteTracker*>> groups;
  groups.reserve(by_tier.size());
  for (auto& [tier, members] : by_tier) groups.push_back(std::move(members));
  return groups;
}

// The list the calls of `plan` leave on `now`, in their order (removals,
// replacements, additions); nothing when a call would name a URL the
// torrent holds at that point, which the daemon refuses.
std::optional<std::vector<RemoteTracker>> Simulate(std::vector<RemoteTracker> list,
                                                   const LegacyRestore& plan) {
  for (const std::string& url : plan.remove) {
    const auto at = std::find_if(list.begin(), list.end(),
                                 [&](const RemoteTracker& tracker) { return tracker.url == url; });
    if (at == list.end()) return std::nullopt;
    list.erase(at);
  }
  for (const auto& replace : plan.replace) {
    const auto at = std::find_if(list.begin(), list.end(), [&](const RemoteTracker& tracker) {
      return tracker.url == replace.first;
    });
    if (at == list.end() || HoldsUrl(list, replace.second)) return std::nullopt;
    at->url = replace.second;
  }
  int last_tier = -1;
  for (const RemoteTracker& tracker : list) last_tier = std::max(last_tier, tracker.tier);
  for (const std::string& url : plan.add) {
    if (HoldsUrl(list, url)) return std::nullopt;
    list.push_back({url, ++last_tier, true, {}});
  }
  return list;
}

// A tracker the run put in goes back to a recorded one of the same tier
// number; the others it put in go; a recorded one still missing is added.
LegacyRestore PlanByTier(const std::vector<RemoteTracker>& now,
                         const std::vector<RemoteTracker>& recorded) {
  TierRestore by_tier = PlanTierRestore(now, recorded);
  LegacyRestore plan{std::move(by_tier.remove), std::move(by_tier.edit), {}};
  for (const auto& group : GroupsOf(recorded)) {
    for (const RemoteTracker* tracker : group) {
      if (by_tier.missing[static_cast<size_t>(tracker - recorded.data())])
        plan.add.push_back(tracker->url);
    }
  }
  return plan;
}

// The tiers by their place: the n-th tier now takes the URLs of the n-th
// recorded tier (a tracker moved to a later tier is added again there).
LegacyRestore PlanByPlace(const std::vector<RemoteTracker>& now,
                          const std::vector<RemoteTracker>& recorded) {
  LegacyRestore plan;
  const auto now_groups = GroupsOf(now);
  const auto recorded_groups = GroupsOf(recorded);
  for (size_t g = 0; g < now_groups.size(); ++g) {
    std::vector<const RemoteTracker*> wanted;
    if (g < recorded_groups.size()) wanted = recorded_groups[g];
    std::vector<const RemoteTracker*> free_slots;
    for (const RemoteTracker* slot : now_groups[g]) {
      const auto kept = std::find_if(wanted.begin(), wanted.end(), [&](const RemoteTracker* one) {
        return one->url == slot->url;
      });
      if (kept != wanted.end()) {
        wanted.erase(kept);
      } else {
        free_slots.push_back(slot);
      }
    }
    for (const RemoteTracker* slot : free_slots) {
      if (wanted.empty()) {
        plan.remove.push_back(slot->url);
        continue;
      }
      plan.replace.emplace_back(slot->url, wanted.front()->url);
      wanted.erase(wanted.begin());
    }
    for (const RemoteTracker* missing : wanted) plan.add.push_back(missing->url);
  }
  for (size_t g = now_groups.size(); g < recorded_groups.size(); ++g) {
    for (const RemoteTracker* missing : recorded_groups[g]) plan.add.push_back(missing->url);
  }
  return plan;
}

}  // namespace

Result<LegacyRestore> PlanLegacyRestore(const std::vector<RemoteTracker>& now,
                                        const std::vector<RemoteTracker>& recorded,
                                        int rpc_version) {
  for (const LegacyRestore& plan : {PlanByTier(now, recorded), PlanByPlace(now, recorded)}) {
    const std::optional<std::vector<RemoteTracker>> left = Simulate(now, plan);
    if (left && SameTrackers(*left, recorded, TrackerListShape{false, false})) return plan;
  }
  // The first recorded tracker the torrent lacks is the one that cannot go back.
  std::string url = recorded.empty() ? std::string() : recorded.front().url;
  for (const RemoteTracker& tracker : recorded) {
    if (!HoldsUrl(now, tracker.url)) {
      url = tracker.url;
      break;
    }
  }
  return Status::Error("Transmission's RPC version " + std::to_string(rpc_version) +
                       " adds a tracker only in a new tier after the last one, so " + url +
                       " cannot go back into its tier; the torrent is left as the run made it");
}

}  // namespace zarvel
