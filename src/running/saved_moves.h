// Whether a running client has written a move to its session folder: the
// file in which the client keeps one torrent's trackers, and a look at its
// bytes with the readers of the session formats.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resume/session_file.h"
#include "running/client_kind.h"
#include "torrent/tracker_url.h"

namespace zarvel {

/// The file that holds the trackers of one torrent.
struct SessionProbe {
  std::string path;
  SessionFile kind = SessionFile::kOther;
};

/// The entries of a session folder, indexed so that finding one torrent's
/// file costs no scan of them all: the folder holds a file or two for each
/// of the client's torrents, and a run looks up every moved one. The names
/// are the listing's own, taken over rather than copied, and the indexes
/// are sorted places in it: a folder of 40,000 entries is held once.
class SessionFolderNames {
 public:
  explicit SessionFolderNames(std::vector<std::string> names);
  [[nodiscard]] bool Has(std::string_view name) const;
  /// The first entry, in the listing's order, named "<anything>.<key>.torrent".
  [[nodiscard]] const std::string* NamedWithKey(std::string_view key) const;

 private:
  std::vector<std::string> names_;  // in the listing's order
  std::vector<size_t> by_name_;     // places in names_, by name
  std::vector<size_t> by_key_;      // places of the names with a key, by key, then place
};

/// Where `client` keeps the trackers of the torrent `info_hash` (lower-case
/// hex) in its session folder `folder`, whose entries are `names`:
/// qBittorrent's BT_backup/<hash>.fastresume, or else its torrents.db,
/// whose row of the torrent the caller reads (ReadResumeRows); Transmission's .torrent in
/// torrents/ (<name>.<first 16 of the hash>.torrent up to 3.00,
/// <hash>.torrent from 4.0), where it writes a tracker change at once;
/// Deluge's torrents.fastresume, one dictionary for every torrent; rTorrent's
/// static <HASH>.torrent, which it loads the torrent's own trackers from.
/// Nothing when the folder holds no such file.
[[nodiscard]] std::optional<SessionProbe> FindSessionProbe(ClientKind client,
                                                           const std::string& folder,
                                                           std::string_view info_hash,
                                                           const SessionFolderNames& names);

/// What a torrent's session file must show for a change of its trackers to
/// be saved: a URL that each move of `named` takes away (NamesOldTracker),
/// and none that a move of `gone` does. The moves' texts outlive this.
struct SavedTrackers {
  std::vector<TrackerMove> named;
  std::vector<TrackerMove> gone;
};

/// What a move's saving shows: the new tracker named (found by `back`, the
/// move the other way) and the old one (found by `move`) no more.
[[nodiscard]] SavedTrackers MoveSavedTrackers(const TrackerMove& move, const TrackerMove& back);

/// What the saving of a list set back shows: each of the URLs `kept`, in
/// any of its forms, and none of `removed` whose form no kept URL has.
/// The texts outlive the result.
[[nodiscard]] SavedTrackers ListSavedTrackers(const std::vector<std::string_view>& kept,
                                              const std::vector<std::string_view>& removed);

/// Whether the session file bytes (of `kind`; for Deluge's fastresume, the
/// entry of `info_hash`) show what `want` says. A file that cannot be read
/// shows nothing.
[[nodiscard]] bool HoldsTrackers(SessionFile kind, std::string_view bytes,
                                 std::string_view info_hash, const SavedTrackers& want);

/// Whether the session file bytes hold the move: the new tracker is named
/// and the old one no more. `back` is the move the other way, from the new
/// tracker to the old, whose finding of a match tells that the new one is
/// there.
[[nodiscard]] bool HoldsMove(SessionFile kind, std::string_view bytes, std::string_view info_hash,
                             const TrackerMove& move, const TrackerMove& back);

}  // namespace zarvel
