#include "resume/session_file.h"

#include "platform/path.h"
#include "resume/deluge_fastresume.h"
#include "resume/deluge_state.h"
#include "resume/fastresume.h"

namespace zarvel {
namespace {

// How a base name tells a kind: the name itself; the name or the name with
// ".bak" after it; or any name ending so.
enum class NameRule { kWhole, kWholeOrBackup, kEnding };

using Planner = Result<SplicePlan> (*)(std::string_view bytes, const TrackerMove& move,
                                       RtorrentTrackers which);

struct SessionFormat {
  SessionFile kind;
  std::string_view name;
  NameRule rule;
  Planner plan;  // null for the kinds that are not resume files
};

// In the order names are tried. Deluge's names first: "torrents.fastresume"
// also ends like qBittorrent's. Deluge keeps the previous save of each beside
// it as NAME.bak, and loads that one when the main file does not load: both
// must move.
constexpr SessionFormat kFormats[] = {
    {SessionFile::kDelugeFastresume, "torrents.fastresume", NameRule::kWholeOrBackup,
     [](std::string_view bytes, const TrackerMove& move, RtorrentTrackers) {
       return PlanDelugeFastresumeMove(bytes, move);
     }},
    {SessionFile::kDelugeState, "torrents.state", NameRule::kWholeOrBackup,
     [](std::string_view bytes, const TrackerMove& move, RtorrentTrackers) {
       return PlanDelugeStateMove(bytes, move);
     }},
    {SessionFile::kTorrentsDb, "torrents.db", NameRule::kWhole, nullptr},
    {SessionFile::kTorrent, ".torrent", NameRule::kEnding, nullptr},
    {SessionFile::kFastresume, ".fastresume", NameRule::kEnding,
     [](std::string_view bytes, const TrackerMove& move, RtorrentTrackers) {
       return PlanFastresumeMove(bytes, move);
     }},
    {SessionFile::kRtorrentResume, ".libtorrent_resume", NameRule::kEnding, PlanRtorrentResumeMove},
};

bool Fits(const SessionFormat& format, std::string_view name) {
  switch (format.rule) {
    case NameRule::kWhole: return name == format.name;
    case NameRule::kWholeOrBackup:
      return name.starts_with(format.name) &&
             (name.size() == format.name.size() || name.substr(format.name.size()) == ".bak");
    case NameRule::kEnding: return name.ends_with(format.name);
  }
  return false;
}

const SessionFormat* FindFormat(SessionFile kind) {
  for (const SessionFormat& format : kFormats) {
    if (format.kind == kind) return &format;
  }
  return nullptr;
}

}  // namespace

SessionFile KindOfSessionFile(std::string_view path) {
  const std::string_view name = BaseName(path);
  for (const SessionFormat& format : kFormats) {
    if (Fits(format, name)) return format.kind;
  }
  return SessionFile::kOther;
}

Result<SplicePlan> PlanMove(SessionFile kind, std::string_view bytes, const TrackerMove& move,
                            RtorrentTrackers which) {
  const SessionFormat* format = FindFormat(kind);
  if (format == nullptr || format->plan == nullptr) return Status::Error("not a resume file");
  return format->plan(bytes, move, which);
}

Result<MovedBytes> MoveResumeTrackers(SessionFile kind, std::string_view bytes,
                                      const TrackerMove& move, RtorrentTrackers which) {
  Result<SplicePlan> plan = PlanMove(kind, bytes, move, which);
  if (!plan.ok()) return plan.status();
  return ApplyPlan(bytes, plan.value());
}

}  // namespace zarvel
