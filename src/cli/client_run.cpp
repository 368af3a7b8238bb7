#include "cli/client_run.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>

#include "cli/client_lines.h"
#include "cli/lasting_wait.h"
#include "cli/move_settling.h"
#include "cli/run_steps.h"
#include "cli/undo_run.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/outside_text.h"
#include "platform/password_mask.h"
#include "platform/secrets.h"
#include "remote/credentials.h"
#include "remote/journal.h"

namespace zarvel {
namespace {

// Moves in a row whose calls got no answer after which the run takes the
// client for gone: one missed answer may be a hiccup, three are not.
constexpr size_t kMaxSilentMoves = 3;

struct RunCounters {
  int64_t FilesMatched = 0;
  int64_t FilesChanged = 0;
  int64_t failed = 0;
  int64_t unknown = 0;  // moves whose answer never came, not settled yet
  PendingMoves pending;
  std::vector<const RemoteTorrent*> moved;  // the moves the client confirmed
};

// Moves one matched torrent and checks it by reading its trackers back.
Status MoveTorrent(TorrentClient& client, const RemoteTorrent& torrent, const TrackerPlan& plan,
                   const TrackerMove& move) {
  Status applied = client.ApplyPlan(torrent, plan);
  if (!applied.ok()) return applied;
  Result<std::vector<RemoteTracker>> shown = client.ReadTrackers(torrent);
  if (!shown.ok())
    return Status::Failure(shown.status().code(), "read back the trackers: " + shown.error_text());
  return CheckMoved(shown.value(), torrent.trackers, move);
}

void RecordOutcome(std::optional<Journal>& journal, const RemoteTorrent& torrent,
                   std::string_view outcome, std::string_view error) {
  if (!journal) return;
  Status recorded = journal->Record(torrent, outcome, error);
  if (!recorded.ok()) LogLine("failed to write the journal: ", recorded.text());
}

// A move whose answer never came may have been applied: it stays unknown
// until the torrent is read back.
// Reads back the moves still unknown, once the client answers again.
void SettlePending(TorrentClient& client, const TrackerMove& move, std::optional<Journal>& journal,
                   RunCounters& counters) {
  if (counters.pending.size() == 0) return;
  const SettleCounts settled = counters.pending.Settle(client, move, journal);
  counters.unknown -= settled.moved + settled.failed;
  counters.FilesChanged += settled.moved;
  counters.failed += settled.failed;
  counters.moved.insert(counters.moved.end(), settled.moved_torrents.begin(),
                        settled.moved_torrents.end());
}

// A torrent that names the old tracker, and whether moving it changes its
// trackers. Its plan is made again when its turn comes: the plans of 20,000
// torrents held at once would cost megabytes, and making one costs little.
struct MatchedTorrent {
  const RemoteTorrent* torrent;
  bool changes;
};

// A move whose request may have reached the client: it may have applied it.
bool IsUnknownOutcome(StatusCode code) {
  return code == StatusCode::kNoAnswer || code == StatusCode::kAbandoned;
}

// Handles one matched torrent: its line, its journal record, the counters.
// The line of a move that got no answer goes to `held` instead: the run
// says once that the client stopped answering rather than once a torrent.
// Returns the move's failure, ok when there is none.
Status HandleMatched(TorrentClient& client, const MatchedTorrent& matched, const TrackerMove& move,
                     bool dry_run, std::optional<Journal>& journal, RunCounters& counters,
                     std::vector<std::string>& held) {
  const RemoteTorrent& torrent = *matched.torrent;
  const TrackerPlan plan = PlanTrackers(torrent.trackers, move);
  ++counters.FilesMatched;
  if (plan.edits.empty()) {
    LogLine("unchanged, already on the new tracker: ", TorrentText(torrent));
    RecordOutcome(journal, torrent, "unchanged", {});
    return Status::Ok();
  }
  if (Status takes = client.CheckPlan(plan); !takes.ok()) {
    // Refused before anything is sent, the same in a dry run.
    ++counters.failed;
    LogLine("failed to move torrent: ", TorrentText(torrent), ", err: ", ShownError(takes));
    RecordOutcome(journal, torrent, "failed", ScrubSecrets(takes.text()));
    return takes;
  }
  if (dry_run) {
    // The summary of a dry run counts what the run would change.
    ++counters.FilesChanged;
    LogLine("would move torrent: ", TorrentText(torrent));
    return Status::Ok();
  }
  Status moved = MoveTorrent(client, torrent, plan, move);
  if (moved.ok()) {
    ++counters.FilesChanged;
    LogLine("successfully moved torrent: ", TorrentText(torrent));
    RecordOutcome(journal, torrent, "moved", {});
    counters.moved.push_back(&torrent);
    SettlePending(client, move, journal, counters);
    return moved;
  }
  const bool unknown = IsUnknownOutcome(moved.code());
  if (unknown) {
    // Read back as soon as the client answers again, or by the next run.
    ++counters.unknown;
    counters.pending.Add(torrent);
  } else {
    ++counters.failed;
  }
  std::string line =
      (unknown ? "unknown outcome of moving torrent: " : "failed to move torrent: ") +
      TorrentText(torrent) + ", err: " + ShownError(moved);
  if (IsSilence(moved.code())) {
    held.push_back(std::move(line));
  } else {
    LogLine(line);
  }
  RecordOutcome(journal, torrent, unknown ? "unknown" : "failed", ScrubSecrets(moved.text()));
  return moved;
}

void PrintHeld(std::vector<std::string>& held) {
  for (const std::string& line : held) LogLine(line);
  held.clear();
}

// Records every torrent from `first` on that the run would have changed.
void RecordNotTried(std::optional<Journal>& journal, const std::vector<MatchedTorrent>& matched,
                    size_t first) {
  for (size_t i = first; i < matched.size(); ++i) {
    if (matched[i].changes) RecordOutcome(journal, *matched[i].torrent, "not tried", {});
  }
}

// The torrents that name the old tracker, in listing order.
std::vector<MatchedTorrent> FindMatched(const std::vector<RemoteTorrent>& torrents,
                                        const TrackerMove& move) {
  std::vector<MatchedTorrent> matched;
  for (const RemoteTorrent& torrent : torrents) {
    if (TorrentMatches(torrent, move))
      matched.push_back({&torrent, !PlanTrackers(torrent.trackers, move).edits.empty()});
  }
  return matched;
}

// The distinct rewrites that the plans of a part move make, in the order of
// the torrents and their trackers. The URLs came from the client: like every
// text of it that a line shows, they hold no form of this run's password.
RewriteList RewritesOf(const std::vector<MatchedTorrent>& matched, const TrackerMove& move) {
  RewriteList rewrites;
  for (const MatchedTorrent& one : matched) {
    for (const TrackerEdit& edit : PlanTrackers(one.torrent->trackers, move).edits) {
      rewrites.Add(ScrubSecrets(one.torrent->trackers[edit.index].url), ScrubSecrets(edit.new_url));
    }
  }
  return rewrites;
}

// A journal is needed only when the run will change something.
bool NeedsJournal(const std::vector<MatchedTorrent>& matched) {
  return std::any_of(matched.begin(), matched.end(),
                     [](const MatchedTorrent& one) { return one.changes; });
}

// Starts the journal of the matched torrents in the backup folder, made
// first where it is missing.
Result<Journal> StartJournal(const RunSettings& settings, const std::string& client_text,
                             const std::vector<MatchedTorrent>& matched, FileSystem& fs) {
  PrepareDirs(settings, fs);
  const JournalHeader header{client_text, settings.OldTrackerURL, settings.NewTrackerURL,
                             static_cast<int64_t>(std::time(nullptr)), settings.part};
  std::vector<const RemoteTorrent*> torrents;
  torrents.reserve(matched.size());
  for (const MatchedTorrent& one : matched) torrents.push_back(one.torrent);
  return Journal::Start(fs, settings.BackupDir, header, torrents);
}

// Every form of the password (and of an API key) this run sends is kept
// out of every line and journal record, the password as the URL spells it
// included (its %-escapes as typed).
void HoldSecrets(std::string_view url, const ClientAddress& address) {
  HoldClientCredentials(address.user, address.password);
  const PasswordSpan typed = FindPasswordSpan(url);
  if (!typed.empty()) ProcessSecrets().AddSecret(url.substr(typed.begin, typed.end - typed.begin));
  HoldApiKey(ApiKeyOfProcess());
}

}  // namespace

int RunClientMove(const RunSettings& settings, const std::string& client_text,
                  TorrentClient& client, FileSystem& fs) {
  int early_status = 0;
  Result<std::vector<RemoteTorrent>> listed = ConnectAndList(client, client_text, early_status);
  if (!listed.ok()) return early_status;
  const TrackerMove move =
      MakeTrackerMove(settings.OldTrackerURL, settings.NewTrackerURL, settings.part);
  const std::vector<MatchedTorrent> matched = FindMatched(listed.value(), move);
  if (settings.part) LogRewrites(RewritesOf(matched, move));
  std::optional<Journal> journal;
  const std::optional<UnsettledMoves> earlier =
      settings.dry_run ? std::nullopt : FindUnsettled(fs, settings.BackupDir);
  if (!settings.dry_run && (NeedsJournal(matched) || earlier)) {
    Result<Journal> started = StartJournal(settings, client_text, matched, fs);
    if (!started.ok()) {
      LogLine("failed to write the journal, nothing was changed, err: ", started.error_text());
      return kExitNoJournal;
    }
    LogLine("journal: ", started.value().path());
    journal.emplace(std::move(started.value()));
  }
  if (earlier) SettleEarlier(*earlier, listed.value(), journal);
  RunCounters counters;
  std::vector<std::string> held;  // the lines of the moves in a row that got no answer
  Status silence;                 // the last of those moves' failure
  for (size_t i = 0; i < matched.size(); ++i) {
    if (InterruptSignal() != 0) break;
    Status handled =
        HandleMatched(client, matched[i], move, settings.dry_run, journal, counters, held);
    if (!IsSilence(handled.code())) {
      PrintHeld(held);
      continue;
    }
    if (held.size() < kMaxSilentMoves) continue;
    silence = handled;
    LogLine("the client stopped answering after ", std::to_string(counters.FilesChanged),
            counters.FilesChanged == 1 ? " move: " : " moves: ", ShownError(silence));
    held.clear();
    RecordNotTried(journal, matched, i + 1);
    break;
  }
  PrintHeld(held);
  // A client that stopped answering is not asked again: each read would
  // wait out its deadline.
  if (silence.ok()) SettlePending(client, move, journal, counters);
  if (counters.unknown > 0) {
    LogLine(std::to_string(counters.unknown), counters.unknown == 1 ? " move" : " moves",
            " got no answer and could not be read back: the journal holds them as unknown, and "
            "the next run settles them");
  }
  if (journal) {
    Status synced = journal->Sync();
    if (!synced.ok()) LogLine("failed to write the journal: ", synced.text());
  }
  if (!settings.dry_run) MakeMovesLast(settings, client, fs, counters.moved, move, silence.ok());
  const int status = !silence.ok()                            ? kExitUnreachable
                     : counters.failed + counters.unknown > 0 ? kExitSomeFailed
                                                              : 0;
  return EndRun(counters.FilesMatched, counters.FilesChanged, status);
}

int RunClient(const RunSettings& settings, FileSystem& fs) {
  const std::string client_text = MaskClientUrl(settings.client_url);
  Result<ClientAddress> address = ParseClientUrl(settings.client_url);
  if (!address.ok()) {
    LogLine("param err: the client URL ", client_text, " is not usable: ", address.error_text());
    return 1;
  }
  FindPassword(fs, address.value(), CredentialSourcesOfProcess(fs));
  HoldSecrets(settings.client_url, address.value());
  std::unique_ptr<TorrentClient> client = MakeTorrentClient(address.value(), fs);
  if (client == nullptr) {
    LogLine("failed to connect to client: ", client_text, ", err: this build cannot reach ",
            ClientName(address.value().kind));
    return kExitNotTheClient;
  }
  const int status = settings.undo_journal.empty()
                         ? RunClientMove(settings, client_text, *client, fs)
                         : RunClientUndo(settings, client_text, address.value().kind, *client, fs);
  // A client that does not answer would keep the run one deadline more.
  if (status == kExitUnreachable) return status;
  if (Status ended = client->Disconnect(); !ended.ok())
    LogLine("note: the session on client ", client_text, " was not ended: ", ShownError(ended));
  return status;
}

}  // namespace zarvel
