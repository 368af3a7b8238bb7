// zarvel: moves a folder of torrent files from one tracker to another, or
// reports their main fields (-i).
#include <string>
#include <vector>

#include "change/change_tracker.h"
#include "cli/run_steps.h"
#include "cli/settings.h"
#include "platform/log.h"
#include "platform/read_ahead.h"
#include "report/torrent_report.h"
#include "torrent/reader.h"

namespace zarvel {
namespace {

void ProcessFile(const std::string& path, const RunSettings& settings, RunCounters& counters) {
  Result<TorrentMeta> loaded = ReadTorrentFile(path);
  if (!loaded.ok()) {
    LogLine("failed to parse torrent: ", path, ", maybe the torrent is broken.");
    return;
  }
  if (settings.InfoOnly) {
    PrintTorrentInfo(path, loaded.value());
  } else {
    ChangeTracker(path, loaded.value(), settings, counters);
  }
}

int Run(int argc, char** argv) {
  // A process started with no argument vector at all runs as if it had been
  // called by its own name. Recent kernels hand such a process an empty
  // program path instead of none, which is treated the same.
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  if (program.empty()) program = "zarvel";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  PrintBanner();
  const RunSettings settings = ParseSettings(program, args);
  EchoSettings(settings);
  PrepareDirs(settings);

  Result<std::vector<std::string>> listed = ListTorrentFiles(settings.SourceDir);
  if (!listed.ok()) {
    LogLine("failed to list torrent files: ", listed.error_text());
    return 1;
  }
  RunCounters counters;
  const std::vector<std::string>& paths = listed.value();
  // The next files come from disk while the loop handles this one.
  ReadAhead read_ahead(paths, ReadAhead::Limits{});
  for (size_t i = 0; i < paths.size(); ++i) {
    read_ahead.Reached(i);
    ProcessFile(paths[i], settings, counters);
  }
  PrintSummary(counters.FilesMatched, counters.FilesChanged);
  return 0;
}

}  // namespace
}  // namespace zarvel

int main(int argc, char** argv) { return zarvel::Run(argc, argv); }
