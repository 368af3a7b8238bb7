#include "remote/transmission_answers.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

namespace zarvel {
namespace {

using Json = nlohmann::json;

Status NotTransmission(std::string_view why) {
  return Status::Failure(StatusCode::kNotTheClient,
                         "the answer is not Transmission's RPC: " + std::string(why));
}

// The answer's "arguments" object, once its "result" says success.
Result<const Json*> ArgumentsOf(const Json& answer) {
  if (!answer.is_object()) return NotTransmission("not a JSON object");
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_string()) return NotTransmission("no \"result\"");
  if (result->get_ref<const std::string&>() != "success")
    return Status::Error("Transmission answered: " + result->get_ref<const std::string&>());
  const auto arguments = answer.find("arguments");
  if (arguments == answer.end() || !arguments->is_object())
    return NotTransmission("no \"arguments\"");
  return &*arguments;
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

Result<RemoteTorrent> ReadTorrent(const Json& entry) {
  if (!entry.is_object()) return NotTransmission("a torrent that is not an object");
  int64_t id = 0;
  const std::string* hash = StringField(entry, "hashString");
  const std::string* name = StringField(entry, "name");
  const auto trackers = entry.find("trackers");
  if (!IntField(entry, "id", id) || hash == nullptr || name == nullptr || trackers == entry.end() ||
      !trackers->is_array())
    return NotTransmission("a torrent without id, hashString, name or trackers");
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

}  // namespace

Result<int> ParseRpcVersion(std::string_view answer) {
  const Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return NotTransmission("not JSON");
  Result<const Json*> arguments = ArgumentsOf(parsed);
  if (!arguments.ok()) return arguments.status();
  int64_t version = 0;
  if (!IntField(*arguments.value(), "rpc-version", version) || version < 0 || version > 1000000)
    return NotTransmission("no \"rpc-version\"");
  return static_cast<int>(version);
}

Result<std::vector<RemoteTorrent>> ParseTorrentList(std::string_view answer) {
  const Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return NotTransmission("not JSON");
  Result<const Json*> arguments = ArgumentsOf(parsed);
  if (!arguments.ok()) return arguments.status();
  const auto torrents = arguments.value()->find("torrents");
  if (torrents == arguments.value()->end() || !torrents->is_array())
    return NotTransmission("no \"torrents\" list");
  std::vector<RemoteTorrent> list;
  list.reserve(torrents->size());
  for (const Json& item : *torrents) {
    Result<RemoteTorrent> torrent = ReadTorrent(item);
    if (!torrent.ok()) return torrent.status();
    list.push_back(std::move(torrent.value()));
  }
  return list;
}

Result<std::vector<int64_t>> ParseTorrentIds(std::string_view answer) {
  const Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return NotTransmission("not JSON");
  Result<const Json*> arguments = ArgumentsOf(parsed);
  if (!arguments.ok()) return arguments.status();
  const auto torrents = arguments.value()->find("torrents");
  if (torrents == arguments.value()->end() || !torrents->is_array())
    return NotTransmission("no \"torrents\" list");
  std::vector<int64_t> ids;
  ids.reserve(torrents->size());
  for (const Json& item : *torrents) {
    int64_t id = 0;
    if (!item.is_object() || !IntField(item, "id", id))
      return NotTransmission("a torrent without id");
    ids.push_back(id);
  }
  return ids;
}

Status ParseRpcResult(std::string_view answer) {
  const Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return NotTransmission("not JSON");
  return ArgumentsOf(parsed).status();
}

std::string MakeTrackerListText(const std::vector<RemoteTracker>& trackers) {
  std::map<int, std::vector<const RemoteTracker*>> tiers;
  for (const RemoteTracker& tracker : trackers) tiers[tracker.tier].push_back(&tracker);
  std::string text;
  for (const auto& [tier, members] : tiers) {
    if (!text.empty()) text += "\n";
    for (const RemoteTracker* tracker : members) text += tracker->url + "\n";
  }
  return text;
}

}  // namespace zarvel
