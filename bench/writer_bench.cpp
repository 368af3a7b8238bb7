// Writing a torrent: the encoding alone, into /dev/null (the system calls
// without the disk), and the real rewrite of a file (open with truncation,
// write, close), for a small, a typical and a large torrent.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "torrent/reader.h"
#include "torrent/writer.h"

namespace zarvel {
namespace {

std::string Bytes(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// A loaded record with `piece_count` piece hashes and the usual top-level
// fields: 4 pieces make about 400 bytes, 2560 about 50 KB, 10000 about
// 200 KB (the largest torrents of a real folder).
TorrentMeta MakeRecord(int64_t piece_count) {
  std::string pieces(static_cast<size_t>(piece_count) * 20, '\0');
  uint32_t state = 12345;
  for (char& c : pieces) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  const std::string url = "https://tracker.example.org/a1b2c3d4e5f6/announce";
  std::string info = "d6:lengthi" + std::to_string(piece_count * 262144) + "e4:name" +
                     Bytes("Some Release Name 2019 1080p.mkv") + "12:piece lengthi262144e6:pieces" +
                     Bytes(pieces) + "7:privatei1e6:source" + Bytes("LAB") + "e";
  std::string file = "d8:announce" + Bytes(url) + "13:announce-listll" + Bytes(url) + "el" +
                     Bytes("udp://tracker.other.example:1337/announce") + "ee" + "7:comment" +
                     Bytes("a comment") + "10:created by" + Bytes("maker 1.0") +
                     "13:creation datei1562745600e4:info" + info + "e";
  Result<TorrentMeta> meta = DecodeTorrent(file);
  if (!meta.ok()) std::abort();
  return meta.value();
}

void PieceCounts(benchmark::internal::Benchmark* bench) { bench->Arg(4)->Arg(2560)->Arg(10000); }

void BM_EncodeTorrent(benchmark::State& state) {
  const TorrentMeta meta = MakeRecord(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    std::string bytes = EncodeTorrent(meta);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeTorrent)->Apply(PieceCounts);

void BM_WriteTorrentDevNull(benchmark::State& state) {
  const TorrentMeta meta = MakeRecord(state.range(0));
  const size_t size = EncodeTorrent(meta).size();
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    Status written = WriteTorrent(fd, meta, "/dev/null");
    benchmark::DoNotOptimize(written);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteTorrentDevNull)->Apply(PieceCounts);

// The rewrite of a matched torrent after its backup, with the same record
// each time. `truncate_at_open` 0 is what change mode does: open without
// O_TRUNC, write over the old bytes, cut a longer old tail. 1 truncates at
// open instead, for comparison: on ext4 that frees the blocks and pushes the
// data to disk at close, a hundred times slower.
void BM_RewriteTorrentFile(benchmark::State& state) {
  const TorrentMeta meta = MakeRecord(state.range(0));
  const bool truncate_at_open = state.range(1) != 0;
  const size_t size = EncodeTorrent(meta).size();
  char path[] = "/tmp/zarvel-writer-bench-XXXXXX";
  int made = ::mkstemp(path);
  if (made < 0) {
    state.SkipWithError("cannot make a temporary file");
    return;
  }
  ::close(made);
  for (auto _ : state) {
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | (truncate_at_open ? O_TRUNC : 0), 0666);
    Status written = WriteTorrent(fd, meta, path);
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (!truncate_at_open && end >= 0 && static_cast<size_t>(end) < size)
      (void)::ftruncate(fd, end);
    ::close(fd);
    benchmark::DoNotOptimize(written);
  }
  ::unlink(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RewriteTorrentFile)
    ->ArgNames({"pieces", "truncate_at_open"})
    ->ArgsProduct({{4, 2560, 10000}, {0, 1}});

}  // namespace
}  // namespace zarvel
