#include "cli/client_run.h"

#include <cstdint>
#include <ctime>
#include <optional>

#include "cli/run_steps.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "remote/credentials.h"
#include "remote/journal.h"

namespace zarvel {
namespace {

int ExitStatusOf(StatusCode code) {
  switch (code) {
    case StatusCode::kUnreachable: return kExitUnreachable;
    case StatusCode::kLoginRefused: return kExitLoginRefused;
    case StatusCode::kTlsFailed: return kExitTlsFailed;
    default: return kExitNotTheClient;
  }
}

std::string TorrentText(const RemoteTorrent& torrent) {
  return torrent.name + " (" + torrent.info_hash + ")";
}

struct RunCounters {
  int64_t FilesMatched = 0;
  int64_t FilesChanged = 0;
  int64_t failed = 0;
};

// Moves one matched torrent and checks it by reading its trackers back.
Status MoveTorrent(TorrentClient& client, const RemoteTorrent& torrent, const TrackerPlan& plan,
                   const TrackerMove& move) {
  Status applied = client.ApplyPlan(torrent, plan);
  if (!applied.ok()) return applied;
  Result<std::vector<RemoteTracker>> shown = client.ReadTrackers(torrent);
  if (!shown.ok()) return Status::Error("read back the trackers: " + shown.error_text());
  return CheckMoved(shown.value(), move);
}

void RecordOutcome(std::optional<Journal>& journal, const RemoteTorrent& torrent,
                   std::string_view outcome, std::string_view error) {
  if (!journal) return;
  Status recorded = journal->Record(torrent, outcome, error);
  if (!recorded.ok()) LogLine("failed to write the journal: ", recorded.text());
}

// Handles one matched torrent: its line, its journal record, the counters.
void HandleMatched(TorrentClient& client, const RemoteTorrent& torrent, const TrackerMove& move,
                   bool dry_run, std::optional<Journal>& journal, RunCounters& counters) {
  ++counters.FilesMatched;
  const TrackerPlan plan = PlanTrackers(torrent.trackers, move);
  if (plan.edits.empty()) {
    LogLine("unchanged, already on the new tracker: ", TorrentText(torrent));
    RecordOutcome(journal, torrent, "unchanged", {});
    return;
  }
  if (dry_run) {
    // The summary of a dry run counts what the run would change.
    ++counters.FilesChanged;
    LogLine("would move torrent: ", TorrentText(torrent));
    return;
  }
  Status moved = MoveTorrent(client, torrent, plan, move);
  if (moved.ok()) {
    ++counters.FilesChanged;
    LogLine("successfully moved torrent: ", TorrentText(torrent));
    RecordOutcome(journal, torrent, "moved", {});
  } else {
    ++counters.failed;
    LogLine("failed to move torrent: ", TorrentText(torrent), ", err: ", moved.text());
    RecordOutcome(journal, torrent, "failed", moved.text());
  }
}

std::vector<const RemoteTorrent*> FindMatched(const std::vector<RemoteTorrent>& torrents,
                                              const TrackerMove& move) {
  std::vector<const RemoteTorrent*> matched;
  for (const RemoteTorrent& torrent : torrents) {
    if (TorrentMatches(torrent, move)) matched.push_back(&torrent);
  }
  return matched;
}

// A journal is needed only when the run will change something.
bool NeedsJournal(const std::vector<const RemoteTorrent*>& matched, const TrackerMove& move) {
  for (const RemoteTorrent* torrent : matched) {
    if (!PlanTrackers(torrent->trackers, move).edits.empty()) return true;
  }
  return false;
}

}  // namespace

int RunClientMove(const RunSettings& settings, const std::string& client_text,
                  TorrentClient& client) {
  Status connected = client.Connect();
  if (!connected.ok()) {
    LogLine("failed to connect to client: ", client_text, ", err: ", connected.text());
    return ExitStatusOf(connected.code());
  }
  Result<std::vector<RemoteTorrent>> listed = client.ListTorrents();
  if (!listed.ok()) {
    LogLine("failed to list the torrents of client: ", client_text, ", err: ", listed.error_text());
    return ExitStatusOf(listed.status().code());
  }
  const TrackerMove move = MakeTrackerMove(settings.OldTrackerURL, settings.NewTrackerURL);
  const std::vector<const RemoteTorrent*> matched = FindMatched(listed.value(), move);
  std::optional<Journal> journal;
  if (!settings.dry_run && NeedsJournal(matched, move)) {
    PrepareDirs(settings);
    const JournalHeader header{client_text, settings.OldTrackerURL, settings.NewTrackerURL,
                               static_cast<int64_t>(std::time(nullptr))};
    Result<Journal> started = Journal::Start(settings.BackupDir, header, matched);
    if (!started.ok()) {
      LogLine("failed to write the journal, nothing was changed, err: ", started.error_text());
      return kExitNoJournal;
    }
    LogLine("journal: ", started.value().path());
    journal.emplace(std::move(started.value()));
  }
  RunCounters counters;
  for (const RemoteTorrent* torrent : matched) {
    if (InterruptSignal() != 0) break;
    HandleMatched(client, *torrent, move, settings.dry_run, journal, counters);
  }
  if (journal) {
    Status synced = journal->Sync();
    if (!synced.ok()) LogLine("failed to write the journal: ", synced.text());
  }
  if (!settings.dry_run && counters.FilesChanged > 0) {
    const std::string note = client.LastingNote();
    if (!note.empty()) LogLine(note);
  }
  const int signal_number = InterruptSignal();
  if (signal_number != 0) LogLine("interrupted by ", InterruptName(signal_number), ", stopping");
  PrintSummary(counters.FilesMatched, counters.FilesChanged);
  if (signal_number != 0) return 128 + signal_number;
  return counters.failed > 0 ? kExitSomeFailed : 0;
}

int RunClient(const RunSettings& settings) {
  const std::string client_text = MaskClientUrl(settings.client_url);
  Result<ClientAddress> address = ParseClientUrl(settings.client_url);
  if (!address.ok()) {
    LogLine("param err: the client URL ", client_text, " is not usable: ", address.error_text());
    return 1;
  }
  FindPassword(address.value(), CredentialSourcesOfProcess());
  std::unique_ptr<TorrentClient> client = MakeTorrentClient(address.value());
  if (client == nullptr) {
    LogLine("failed to connect to client: ", client_text, ", err: this build cannot reach ",
            ClientName(address.value().kind));
    return kExitNotTheClient;
  }
  return RunClientMove(settings, client_text, *client);
}

}  // namespace zarvel
