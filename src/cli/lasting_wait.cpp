#include "cli/lasting_wait.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "change/change_batch.h"
#include "change/place_in_dir.h"
#include "change/session_change.h"
#include "change/static_torrent_move.h"
#include "change/static_torrent_restore.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/outside_text.h"
#include "remote/client_address.h"
#include "resume/torrents_db_rows.h"
#include "running/client_processes.h"
#include "running/deluge_listener.h"
#include "running/saved_moves.h"

namespace zarvel {
namespace {

// A session file is read whole; none of one torrent comes near this.
constexpr size_t kSessionReadLimit = size_t{512} << 20;
// A client saves most changes within a few milliseconds of the last one,
// the rest later: the first looks come soon after each other, later ones
// less often, each reading only the files not yet seen to hold the change.
constexpr auto kFirstPollInterval = std::chrono::milliseconds(10);
constexpr auto kLongestPollInterval = std::chrono::milliseconds(250);

// The changes a wait is for, as its lines name them: a run's moves or an
// undo's restores. The client's note on its saving speaks of moves alone.
struct ChangeWords {
  std::string_view one;
  std::string_view many;
  bool client_note;
  // What rTorrent's user does where zarvel could not make the change last.
  std::string_view rtorrent_advice;
};
constexpr ChangeWords kMoveWords{"move", "moves", true,
                                 "stop rTorrent cleanly and make the same move with -s on its "
                                 "session folder before it starts again"};
constexpr ChangeWords kRestoreWords{"restore", "restores", false,
                                    "stop rTorrent cleanly and put its session folder's "
                                    "<HASH>.torrent files back from the move's backups before it "
                                    "starts again"};

std::string CountText(size_t count, const ChangeWords& words) {
  return std::to_string(count) + " " + std::string(count == 1 ? words.one : words.many);
}

bool IsThisMachine(const ClientAddress& address) {
  if (address.transport == Transport::kScgiUnix) return true;
  return address.host == "127.0.0.1" || address.host == "localhost" || address.host == "::1" ||
         address.host == "[::1]";
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folders of ClientProcess are real paths where they exist; the one a
// client names may not be.
std::string RealPathOf(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string text(real);
  std::free(real);
  return text;
}

// The session folders of the client process the run talked to: the one
// whose folders hold the folder the client names for itself; else the one
// that listens on the URL's port (other clients of the kind may run here,
// under other users or profiles).
std::optional<std::vector<std::string>> FindFolders(FileSystem& fs, const ClientAddress& address,
                                                    const std::string& named) {
  const ClientKind kind = address.kind;
  std::vector<ClientProcess> found;
  for (ClientProcess& process : ScanClientProcesses(fs)) {
    if (process.client == kind && !process.folders.empty()) found.push_back(std::move(process));
  }
  if (!named.empty()) {
    const std::string wanted = RealPathOf(WithoutTrailingSlash(named));
    for (const ClientProcess& process : found) {
      for (const std::string& folder : process.folders) {
        if (RealPathOf(folder) == wanted) return process.folders;
      }
    }
    return std::nullopt;
  }
  if (address.transport == Transport::kScgiUnix || address.port <= 0) {
    if (found.size() != 1) return std::nullopt;
    return found.front().folders;
  }
  std::vector<pid_t> pids;
  pids.reserve(found.size());
  for (const ClientProcess& process : found) pids.push_back(process.pid);
  const PortHolders port = FindPortHolders(fs, address.port, pids);
  // The process that listens on the URL's port; else the only one of the
  // kind, when its open files could not be looked at. Another program on
  // the port (a proxy, a test server) is no client of this machine's.
  pid_t pid = 0;
  if (port.holders.size() == 1) {
    pid = port.holders.front();
  } else if (port.holders.empty() && port.unseen.size() == 1 && found.size() == 1) {
    pid = port.unseen.front();
  }
  for (const ClientProcess& process : found) {
    if (pid != 0 && process.pid == pid) return process.folders;
  }
  return std::nullopt;
}

// How long the run waits for the client to save its moves: Deluge saves
// its state every few minutes only, well beyond any wait worth making, and
// its session is looked at once.
int SaveWaitSeconds(ClientKind kind) { return kind == ClientKind::kDeluge ? 0 : kSaveWaitSeconds; }

// What the user must do where the run cannot see the moves saved.
std::string SaveAdvice(ClientKind kind, const ChangeWords& words) {
  switch (kind) {
    case ClientKind::kQbittorrent:
      return "qBittorrent writes them in the background, most within a minute: wait a minute, "
             "or stop it cleanly, before it can be killed or the machine restarted";
    case ClientKind::kTransmission:
      return "Transmission writes a change to its session at once: stop it cleanly rather than "
             "kill it, to be sure";
    case ClientKind::kDeluge:
      return "Deluge writes them when it next saves its state (every few minutes): stop it "
             "cleanly, not with kill, before any restart";
    case ClientKind::kRtorrent: return std::string(words.rtorrent_advice);
  }
  return {};
}

// Commits the staged session files; a line for each that was not changed.
// The saved ones are read back by the wait that follows.
void CommitAndSayFailures(ChangeBatch& batch, std::vector<FileChange>& pending) {
  const std::vector<ChangeOutcome> outcomes = batch.Commit();
  for (const FileChange& one : pending) {
    const ChangeOutcome& outcome =
        one.index == FileChange::kReady ? one.ready : outcomes[one.index];
    using Kind = ChangeOutcome::Kind;
    if (outcome.kind == Kind::kSaved || outcome.kind == Kind::kUnchanged) continue;
    LogLine("failed to move the tracker in rTorrent's session file ", outcome.listed_path,
            outcome.error.empty() ? std::string() : ", err: " + outcome.error);
  }
  pending.clear();
}

// The same move in rTorrent's static <HASH>.torrent of each moved torrent,
// through the folder change (byte for byte outside the trackers, the old
// file backed up first). rTorrent rewrites that file only when asked to
// save the full session (d.save_full_session, which the live move made
// before this); a clean stop and its periodic save write the resume data alone.
void MoveStaticTorrents(const RunSettings& settings, FileSystem& fs, const std::string& folder,
                        const std::vector<const RemoteTorrent*>& moved) {
  TrackerChange change{settings.OldTrackerURL, settings.NewTrackerURL, settings.BackupDir, ""};
  change.part = settings.part;
  ChangeBatch batch(fs, change);
  std::vector<FileChange> pending;
  Result<std::vector<std::string>> names = fs.ListDir(folder);
  if (!names.ok()) {
    LogLine("failed to read rTorrent's session folder ", folder, ", err: ", names.error_text());
    return;
  }
  const SessionFolderNames entries(std::move(names.value()));
  for (const RemoteTorrent* torrent : moved) {
    std::optional<SessionProbe> probe =
        FindSessionProbe(ClientKind::kRtorrent, folder, torrent->info_hash, entries);
    if (probe) pending.push_back(StageStaticTorrentMove(fs, batch, probe->path));
    if (batch.Full()) CommitAndSayFailures(batch, pending);
  }
  CommitAndSayFailures(batch, pending);
  Status durable = batch.Finish();
  if (!durable.ok()) LogLine("failed to make the session files durable, err: ", durable.text());
}

// The undo of MoveStaticTorrents: each static <HASH>.torrent of a restored
// torrent gets its bytes from before the move back from the move's backup,
// when it is still what the move made of them; a line for each left as it is.
void RestoreStaticTorrents(FileSystem& fs, const std::string& folder,
                           const std::vector<SavedItem>& restored, const StaticRestore& restore) {
  if (restore.move == nullptr) return;
  Result<std::vector<std::string>> names = fs.ListDir(folder);
  if (!names.ok()) {
    LogLine("failed to read rTorrent's session folder ", folder, ", err: ", names.error_text());
    return;
  }
  const SessionFolderNames entries(std::move(names.value()));
  for (const SavedItem& item : restored) {
    std::optional<SessionProbe> probe =
        FindSessionProbe(ClientKind::kRtorrent, folder, item.torrent->info_hash, entries);
    if (!probe) continue;
    const StaticRestoreOutcome outcome = RestoreStaticTorrent(
        fs, probe->path, PlaceInDir(restore.backup_dir, probe->path), *restore.move);
    using Kind = StaticRestoreOutcome::Kind;
    if (outcome.kind == Kind::kChangedSince) {
      LogLine("left rTorrent's session file ", probe->path,
              " as it is: it is not what the move made of it");
    } else if (outcome.kind == Kind::kFailed) {
      LogLine("failed to restore rTorrent's session file ", probe->path, ", err: ", outcome.error);
    }
  }
}

// A session file that holds every torrent (Deluge's), rather than one.
bool IsSharedFile(SessionFile kind) {
  return kind == SessionFile::kDelugeFastresume || kind == SessionFile::kDelugeState;
}

// Whether the session file that `probe` names holds the change of `item`.
// A file of every torrent is read once a round and kept in `bytes` for the
// round; a torrent's own file is read, looked at and let go, as keeping
// thousands of .torrent files for a round would hold them all in memory.
bool ProbeHolds(FileSystem& fs, const SessionProbe& probe, const SavedItem& item,
                std::map<std::string, std::optional<std::string>>& bytes) {
  const std::string& hash = item.torrent->info_hash;
  if (!IsSharedFile(probe.kind)) {
    Result<std::string> read = fs.ReadFile(probe.path, kSessionReadLimit);
    return read.ok() && HoldsTrackers(probe.kind, read.value(), hash, *item.want);
  }
  auto [at, added] = bytes.try_emplace(probe.path);
  if (added) {
    Result<std::string> read = fs.ReadFile(probe.path, kSessionReadLimit);
    if (read.ok()) at->second = std::move(read.value());
  }
  return at->second && HoldsTrackers(probe.kind, *at->second, hash, *item.want);
}

// The rows of qBittorrent's torrents.db that hold their torrent's change.
size_t CountSavedRows(const std::string& db_path, std::vector<SavedItem>& torrents,
                      std::vector<SavedItem>& still) {
  std::vector<std::string> ids;
  ids.reserve(torrents.size());
  for (const SavedItem& item : torrents) ids.push_back(item.torrent->info_hash);
  Result<std::map<std::string, std::string>> rows = ReadResumeRows(db_path, ids);
  if (!rows.ok()) {
    still.insert(still.end(), torrents.begin(), torrents.end());
    return 0;
  }
  size_t saved = 0;
  for (const SavedItem& item : torrents) {
    const std::string& hash = item.torrent->info_hash;
    const auto row = rows.value().find(hash);
    if (row != rows.value().end() &&
        HoldsTrackers(SessionFile::kFastresume, row->second, hash, *item.want)) {
      ++saved;
    } else {
      still.push_back(item);
    }
  }
  return saved;
}

// The changes whose session file holds them now; one read of each file.
size_t CountSaved(FileSystem& fs, ClientKind kind, const std::vector<std::string>& folders,
                  std::vector<SavedItem>& unsaved) {
  std::map<std::string, SessionFolderNames> names;
  for (const std::string& folder : folders) {
    Result<std::vector<std::string>> listed = fs.ListDir(folder);
    if (listed.ok()) names.try_emplace(folder, std::move(listed.value()));
  }
  std::map<std::string, std::optional<std::string>> bytes;
  std::map<std::string, std::vector<SavedItem>> in_databases;
  std::vector<SavedItem> still;
  size_t saved = 0;
  for (const SavedItem& item : unsaved) {
    std::optional<SessionProbe> probe;
    for (const auto& [folder, entries] : names) {
      probe = FindSessionProbe(kind, folder, item.torrent->info_hash, entries);
      if (probe) break;
    }
    if (probe && probe->kind == SessionFile::kTorrentsDb) {
      in_databases[probe->path].push_back(item);
    } else if (probe && ProbeHolds(fs, *probe, item, bytes)) {
      ++saved;
    } else {
      still.push_back(item);
    }
  }
  for (auto& [db_path, torrents] : in_databases) saved += CountSavedRows(db_path, torrents, still);
  unsaved = std::move(still);
  return saved;
}

void SayCannotLook(TorrentClient& client, ClientKind kind, size_t count, const std::string& why,
                   const ChangeWords& words) {
  const std::string note = words.client_note ? client.LastingNote() : std::string();
  if (!note.empty()) LogLine(EscapeOutsideText(note, kShownNoteBytes));
  LogLine(CountText(count, words), " not yet shown as saved by ", ClientName(kind), " (", why,
          "): ", SaveAdvice(kind, words));
}

// The step that makes changes last beyond what the client saves itself,
// given the session folder (rTorrent's static torrents); none elsewhere.
using FolderStep = std::function<void(const std::string& folder)>;

// Waits, bounded, until the session files hold the change of each item, and
// says how many do; where zarvel cannot look, says so. `rtorrent_step` runs
// first on rTorrent's session folder.
void WaitForSaves(const RunSettings& settings, TorrentClient& client, FileSystem& fs,
                  std::vector<SavedItem> unsaved, const ChangeWords& words,
                  const FolderStep& rtorrent_step, bool answering) {
  if (unsaved.empty()) return;
  const size_t total = unsaved.size();
  Result<ClientAddress> address = ParseClientUrl(settings.client_url);
  if (!address.ok()) return;
  const ClientKind kind = address.value().kind;
  if (!IsThisMachine(address.value())) {
    SayCannotLook(client, kind, total,
                  "it runs on another machine, whose session zarvel cannot read", words);
    return;
  }
  const std::optional<std::vector<std::string>> folders =
      FindFolders(fs, address.value(), client.SessionFolder());
  if (!folders) {
    SayCannotLook(client, kind, total,
                  "its process and session folder were not found on this machine", words);
    return;
  }
  if (kind == ClientKind::kRtorrent) rtorrent_step(folders->front());
  std::string where;
  for (const std::string& folder : *folders) where += (where.empty() ? "" : ", ") + folder;
  const int wait = answering ? SaveWaitSeconds(kind) : 0;
  if (wait > 0) {
    LogLine("waiting up to ", std::to_string(wait), " s for ", ClientName(kind), " to save the ",
            CountText(total, words), " in its session: ", where);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  size_t saved = 0;
  auto interval = kFirstPollInterval;
  while (true) {
    saved += CountSaved(fs, kind, *folders, unsaved);
    if (unsaved.empty() || InterruptSignal() != 0) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(interval);
    interval = std::min(interval * 2, kLongestPollInterval);
  }
  LogLine(std::to_string(saved), " of ", std::to_string(total), " ", std::string(words.many),
          " saved by the client");
  if (unsaved.empty()) return;
  const std::string note = words.client_note ? client.LastingNote() : std::string();
  if (!note.empty() && kind != ClientKind::kRtorrent)
    LogLine(EscapeOutsideText(note, kShownNoteBytes));
  LogLine(CountText(unsaved.size(), words), " not yet saved by ", ClientName(kind), ": ",
          SaveAdvice(kind, words));
}

}  // namespace

void MakeMovesLast(const RunSettings& settings, TorrentClient& client, FileSystem& fs,
                   const std::vector<const RemoteTorrent*>& moved, const TrackerMove& move,
                   bool answering) {
  const TrackerMove back =
      MakeTrackerMove(settings.NewTrackerURL, settings.OldTrackerURL, settings.part);
  const SavedTrackers want = MoveSavedTrackers(move, back);
  std::vector<SavedItem> items;
  items.reserve(moved.size());
  for (const RemoteTorrent* torrent : moved) items.push_back({torrent, &want});
  WaitForSaves(
      settings, client, fs, std::move(items), kMoveWords,
      [&](const std::string& folder) { MoveStaticTorrents(settings, fs, folder, moved); },
      answering);
}

void MakeRestoresLast(const RunSettings& settings, TorrentClient& client, FileSystem& fs,
                      const std::vector<SavedItem>& restored, const StaticRestore& restore,
                      bool answering) {
  WaitForSaves(
      settings, client, fs, restored, kRestoreWords,
      [&](const std::string& folder) { RestoreStaticTorrents(fs, folder, restored, restore); },
      answering);
}

}  // namespace zarvel
