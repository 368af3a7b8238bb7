#include "running/saved_moves.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <set>
#include <utility>

#include "change/change_batch.h"
#include "resume/bencode_dict.h"
#include "torrent/reader.h"

namespace zarvel {
namespace {

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// Transmission up to 3.00 names a torrent's file "<name>.<key>.torrent",
// the key being the first 16 digits of its hash.
constexpr size_t kTransmissionKeySize = 16;
constexpr std::string_view kTorrentSuffix = ".torrent";

// The key of a name of that form; empty for any other name.
std::string_view TransmissionKeyOf(std::string_view name) {
  if (!name.ends_with(kTorrentSuffix)) return {};
  name.remove_suffix(kTorrentSuffix.size());
  if (name.size() <= kTransmissionKeySize + 1) return {};
  const size_t dot = name.size() - kTransmissionKeySize - 1;
  if (name[dot] != '.') return {};
  return name.substr(dot + 1);
}

std::optional<SessionProbe> ProbeIfThere(const std::string& folder, const SessionFolderNames& names,
                                         const std::string& name, SessionFile kind) {
  if (!names.Has(name)) return std::nullopt;
  return SessionProbe{folder + "/" + name, kind};
}

// Transmission names a torrent's file after the torrent up to 3.00, and
// after its hash alone from 4.0.
std::optional<SessionProbe> TransmissionProbe(const std::string& folder, std::string_view info_hash,
                                              const SessionFolderNames& names) {
  const std::string whole = std::string(info_hash) + std::string(kTorrentSuffix);
  if (names.Has(whole)) return SessionProbe{folder + "/" + whole, SessionFile::kTorrent};
  const std::string* named = names.NamedWithKey(info_hash.substr(0, kTransmissionKeySize));
  if (named == nullptr) return std::nullopt;
  return SessionProbe{folder + "/" + *named, SessionFile::kTorrent};
}

bool TorrentHolds(std::string_view bytes, const SavedTrackers& want) {
  Result<TorrentMeta> meta = DecodeTorrent(bytes);
  if (!meta.ok()) return false;
  return std::all_of(want.named.begin(), want.named.end(),
                     [&](const TrackerMove& m) { return NamesOldTracker(meta.value(), m); }) &&
         std::none_of(want.gone.begin(), want.gone.end(),
                      [&](const TrackerMove& m) { return NamesOldTracker(meta.value(), m); });
}

// Whether a resume file names a URL that `move` takes away; nothing when
// the file cannot be read.
std::optional<bool> ResumeNames(SessionFile kind, std::string_view bytes, const TrackerMove& move) {
  Result<SplicePlan> plan = PlanMove(kind, bytes, move);
  if (!plan.ok()) return std::nullopt;
  return plan.value().matched;
}

bool ResumeHolds(SessionFile kind, std::string_view bytes, const SavedTrackers& want) {
  for (const TrackerMove& move : want.named) {
    if (ResumeNames(kind, bytes, move) != true) return false;
  }
  for (const TrackerMove& move : want.gone) {
    if (ResumeNames(kind, bytes, move) != false) return false;
  }
  return true;
}

// The resume data of one torrent in Deluge's torrents.fastresume, a
// dictionary from info hash to the bencoded resume data as a byte string.
std::optional<std::string_view> DelugeEntry(std::string_view bytes, std::string_view info_hash) {
  bencode::Walker d(bytes);
  std::optional<std::string_view> found;
  Status walked = resume::ForEachEntry(d, "torrents.fastresume", [&](std::string_view key, size_t) {
    if (key != info_hash) return resume::SkipValue(d);
    std::string_view value;
    Status taken = resume::TakeByteString(d, value, "resume data");
    if (taken.ok()) found = value;
    return taken;
  });
  if (!walked.ok()) return std::nullopt;
  return found;
}

}  // namespace

SessionFolderNames::SessionFolderNames(std::vector<std::string> names) : names_(std::move(names)) {
  by_name_.resize(names_.size());
  std::iota(by_name_.begin(), by_name_.end(), size_t{0});
  std::sort(by_name_.begin(), by_name_.end(),
            [this](size_t a, size_t b) { return names_[a] < names_[b]; });
  for (size_t i = 0; i < names_.size(); ++i) {
    if (!TransmissionKeyOf(names_[i]).empty()) by_key_.push_back(i);
  }
  std::stable_sort(by_key_.begin(), by_key_.end(), [this](size_t a, size_t b) {
    return TransmissionKeyOf(names_[a]) < TransmissionKeyOf(names_[b]);
  });
}

bool SessionFolderNames::Has(std::string_view name) const {
  const auto found = std::lower_bound(
      by_name_.begin(), by_name_.end(), name,
      [this](size_t at, std::string_view wanted) { return names_[at].compare(wanted) < 0; });
  return found != by_name_.end() && names_[*found] == name;
}

const std::string* SessionFolderNames::NamedWithKey(std::string_view key) const {
  const auto found = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                                      [this](size_t at, std::string_view wanted) {
                                        return TransmissionKeyOf(names_[at]) < wanted;
                                      });
  if (found == by_key_.end() || TransmissionKeyOf(names_[*found]) != key) return nullptr;
  return &names_[*found];
}

std::optional<SessionProbe> FindSessionProbe(ClientKind client, const std::string& folder,
                                             std::string_view info_hash,
                                             const SessionFolderNames& names) {
  const std::string hash(info_hash);
  switch (client) {
    case ClientKind::kQbittorrent:
      if (auto file = ProbeIfThere(folder, names, hash + ".fastresume", SessionFile::kFastresume))
        return file;
      return ProbeIfThere(folder, names, "torrents.db", SessionFile::kTorrentsDb);
    case ClientKind::kTransmission: return TransmissionProbe(folder, info_hash, names);
    case ClientKind::kDeluge:
      return ProbeIfThere(folder, names, "torrents.fastresume", SessionFile::kDelugeFastresume);
    case ClientKind::kRtorrent:
      return ProbeIfThere(folder, names, UpperCase(hash) + ".torrent", SessionFile::kTorrent);
  }
  return std::nullopt;
}

SavedTrackers MoveSavedTrackers(const TrackerMove& move, const TrackerMove& back) {
  return SavedTrackers{{back}, {move}};
}

SavedTrackers ListSavedTrackers(const std::vector<std::string_view>& kept,
                                const std::vector<std::string_view>& removed) {
  SavedTrackers want;
  std::set<std::string_view> forms;
  for (std::string_view url : kept) {
    if (forms.insert(RemoveHttpPrefix(url)).second) want.named.push_back(MakeTrackerMove(url, url));
  }
  for (std::string_view url : removed) {
    // A URL of a kept one's form cannot be told apart from it in a file.
    if (forms.insert(RemoveHttpPrefix(url)).second) want.gone.push_back(MakeTrackerMove(url, url));
  }
  return want;
}

bool HoldsTrackers(SessionFile kind, std::string_view bytes, std::string_view info_hash,
                   const SavedTrackers& want) {
  switch (kind) {
    case SessionFile::kTorrent: return TorrentHolds(bytes, want);
    case SessionFile::kDelugeFastresume: {
      const std::optional<std::string_view> entry = DelugeEntry(bytes, info_hash);
      return entry && ResumeHolds(SessionFile::kFastresume, *entry, want);
    }
    case SessionFile::kFastresume:
    case SessionFile::kRtorrentResume:
    case SessionFile::kDelugeState: return ResumeHolds(kind, bytes, want);
    case SessionFile::kTorrentsDb:
    case SessionFile::kOther: return false;
  }
  return false;
}

bool HoldsMove(SessionFile kind, std::string_view bytes, std::string_view info_hash,
               const TrackerMove& move, const TrackerMove& back) {
  return HoldsTrackers(kind, bytes, info_hash, MoveSavedTrackers(move, back));
}

}  // namespace zarvel
