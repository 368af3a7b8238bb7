#include "remote/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/error_text.h"
#include "platform/localtime.h"
#include "platform/output.h"

namespace zarvel {
namespace {

// Outcome lines are synced in groups: one sync a torrent would cost more
// than the client's own call, and a killed process loses no written line
// anyway; only a power cut can take the last group's lines.
constexpr size_t kRecordsPerSync = 64;

using Json = nlohmann::json;

// Names and URLs come from the client and need not be UTF-8; the journal
// stays valid JSON by replacing what is not.
std::string Dump(const Json& line) {
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json TrackersOf(const RemoteTorrent& torrent) {
  Json list = Json::array();
  for (const RemoteTracker& tracker : torrent.trackers) {
    list.push_back({{"tier", tracker.tier}, {"url", tracker.url}, {"enabled", tracker.enabled}});
  }
  return list;
}

Status WriteLines(int fd, std::string_view bytes, const std::string& path) {
  if (WriteAll(fd, bytes)) return Status::Ok();
  const int error = errno;
  return Status::Failure(StatusCode::kFailed, OpErrorText("write", path, error), error);
}

Status SyncDir(const std::string& dir) {
  FileHandle handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.valid() || ::fsync(handle.get()) != 0)
    return Status::Failure(StatusCode::kFailed, OpErrorText("sync", dir, errno), errno);
  return Status::Ok();
}

std::string JournalName(int64_t started) {
  std::string stamp = FormatRfc3339(started, 0);  // "YYYY-MM-DDTHH:MM:SSZ"
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  return "zarvel-journal-" + stamp + "-" + std::to_string(::getpid()) + ".jsonl";
}

}  // namespace

Result<Journal> Journal::Start(const std::string& backup_dir, const JournalHeader& header,
                               const std::vector<const RemoteTorrent*>& matched) {
  const std::string path = backup_dir + "/" + JournalName(header.started);
  // The tracker URLs hold users' passkeys: the journal is for its owner only.
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
  if (!file.valid())
    return Status::Failure(StatusCode::kNotOpened, OpErrorText("create", path, errno), errno);
  std::string text = Dump({{"journal", "zarvel client move"},
                           {"client", header.client},
                           {"from", header.from},
                           {"to", header.to},
                           {"started", FormatRfc3339(header.started, 0)},
                           {"matched", matched.size()}});
  for (const RemoteTorrent* torrent : matched) {
    text += Dump({{"torrent", torrent->info_hash},
                  {"name", torrent->name},
                  {"before", TrackersOf(*torrent)}});
  }
  Status written = WriteLines(file.get(), text, path);
  if (!written.ok()) return written;
  if (::fdatasync(file.get()) != 0)
    return Status::Failure(StatusCode::kFailed, OpErrorText("sync", path, errno), errno);
  Status named = SyncDir(backup_dir);
  if (!named.ok()) return named;
  return Journal(std::move(file), path);
}

Status Journal::Record(const RemoteTorrent& torrent, std::string_view outcome,
                       std::string_view error) {
  Json line = {{"torrent", torrent.info_hash}, {"outcome", outcome}};
  if (!error.empty()) line["error"] = error;
  Status written = WriteLines(file_.get(), Dump(line), path_);
  if (!written.ok()) return written;
  if (++unsynced_ >= kRecordsPerSync) return Sync();
  return Status::Ok();
}

Status Journal::Sync() {
  unsynced_ = 0;
  if (::fdatasync(file_.get()) != 0)
    return Status::Failure(StatusCode::kFailed, OpErrorText("sync", path_, errno), errno);
  return Status::Ok();
}

}  // namespace zarvel
