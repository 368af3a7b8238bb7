// zarvel_make_corpus: writes N realistic .torrent files into a directory,
// the same bytes for the same seed on every machine, for the whole-run
// benchmark (bench/run.sh).
//
//   zarvel_make_corpus SEED COUNT OLD_TRACKER_URL OUTPUT_DIR
//
// The mix follows what real folders hold: content from 1 MB to 80 GB, piece
// sizes from 256 KiB to 16 MiB (so "pieces" runs from a few dozen bytes to
// about 200 KB), a share of multi-file torrents with nested paths, about 60%
// on the old tracker (half of those written with https://, half with
// http://), the rest on other trackers, and a scattering of announce-list,
// private flags, source tags, comments, creation dates, url-list, and names
// with spaces and UTF-8.
//
// Standard library only: its own random generator and its own ranges, since
// the standard distributions differ between library vendors.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast, and the same sequence everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  /// Uniform in [low, high], both included.
  uint64_t Between(uint64_t low, uint64_t high) { return low + Next() % (high - low + 1); }

  /// True with the given chance in percent.
  bool Chance(unsigned percent) { return Next() % 100 < percent; }

  /// Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

  /// Spread evenly over the orders of magnitude between low and high.
  uint64_t LogBetween(uint64_t low, uint64_t high) {
    double lo = static_cast<double>(low);
    double ratio = static_cast<double>(high) / lo;
    double value = lo * Pow(ratio, Unit());
    return std::clamp(static_cast<uint64_t>(value), low, high);
  }

  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Next() % items.size()];
  }

  void Fill(char* out, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t word = Next();
      std::memcpy(out + i, &word, 8);
    }
    if (i < size) {
      uint64_t word = Next();
      std::memcpy(out + i, &word, size - i);
    }
  }

 private:
  // base^exponent from the exponent's binary digits over repeated square
  // roots. Square roots are correctly rounded on every IEEE machine, unlike
  // pow and exp, so the sizes drawn do not depend on the math library.
  static double Pow(double base, double exponent) {
    double result = 1.0;
    double factor = base;
    double e = exponent;
    for (int bit = 0; bit < 24; ++bit) {
      factor = std::sqrt(factor);
      e *= 2.0;
      if (e >= 1.0) {
        result *= factor;
        e -= 1.0;
      }
    }
    return result;
  }

  uint64_t state_;
};

std::string Bytes(std::string_view text) {
  std::string out = std::to_string(text.size());
  out.push_back(':');
  out.append(text);
  return out;
}

// Appends the pieces in order.
void Add(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out.append(piece);
}

std::string Int(int64_t value) {
  std::string out = "i";
  out.append(std::to_string(value));
  out.push_back('e');
  return out;
}

const std::vector<std::string> kWords = {
    "Ocean",    "Night", "Return",  "Empire",  "Shadow", "River",  "Winter",  "Signal",
    "Harbour",  "Glass", "Machine", "Lantern", "Orbit",  "Silent", "Garden",  "Echo",
    "Northern", "Paper", "Iron",    "Velvet",  "Storm",  "Hollow", "Crimson", "Atlas"};
const std::vector<std::string> kUtf8Words = {"Café",        "Ñandú",  "Überfahrt", "Ålesund",
                                             "Smörgåsbord", "Łódź",   "Χειμώνας",  "Зима",
                                             "東京物語",    "夜の街", "Gêmeos",    "Crème brûlée"};
const std::vector<std::string> kTags = {"1080p", "2160p", "720p", "WEB-DL", "BluRay", "x264",
                                        "x265",  "HEVC",  "FLAC", "AAC",    "REMUX",  "HDR"};
const std::vector<std::string> kGroups = {"GRP", "NoGroup", "KiNGS", "Lumen", "ZQ", "ORBiT"};
const std::vector<std::string> kExtensions = {".mkv", ".mp4", ".flac", ".iso", ".epub", ".zip"};
const std::vector<std::string> kOtherTrackers = {
    "http://tracker.other-one.example.net:6969/announce",
    "https://tracker.other-two.example.com/announce",
    "udp://open.tracker-three.example.org:1337/announce",
    "udp://tracker.four.example:80/announce",
    "http://bt.five.example.net/a9f8e7d6c5b4/announce",
    "https://announce.six.example.org/tracker.php"};
const std::vector<std::string> kMakers = {"mktorrent 1.1", "qBittorrent v4.6.2",
                                          "Transmission/4.0.5 (a1b2c3d4)", "libtorrent 2.0.9",
                                          "uTorrent/3.5.5"};
const std::vector<std::string> kSources = {"LAB", "MAIN", "ARCHIVE", "PTP-like"};

// A release-style name: words, a year, tags and a group, with dots or
// spaces between them, now and then a UTF-8 word.
std::string MakeName(Random& rng) {
  const bool dotted = rng.Chance(60);
  const char gap = dotted ? '.' : ' ';
  std::string name;
  const uint64_t words = rng.Between(1, 4);
  for (uint64_t i = 0; i < words; ++i) {
    if (i > 0) name.push_back(gap);
    name += rng.Chance(12) ? rng.Pick(kUtf8Words) : rng.Pick(kWords);
  }
  if (rng.Chance(70)) {
    name.push_back(gap);
    name += std::to_string(rng.Between(1960, 2025));
  }
  const uint64_t tags = rng.Between(0, 3);
  for (uint64_t i = 0; i < tags; ++i) {
    name.push_back(gap);
    name += rng.Pick(kTags);
  }
  if (rng.Chance(60)) Add(name, {"-", rng.Pick(kGroups)});
  return name;
}

// Splits `total` bytes over `count` files of uneven sizes, each at least 1.
std::vector<uint64_t> SplitLength(Random& rng, uint64_t total, uint64_t count) {
  std::vector<uint64_t> weights(count);
  uint64_t sum = 0;
  for (uint64_t& w : weights) sum += (w = rng.LogBetween(1, 1000000));
  std::vector<uint64_t> lengths(count);
  uint64_t given = 0;
  for (uint64_t i = 0; i < count; ++i) {
    lengths[i] = std::max<uint64_t>(
        1, static_cast<uint64_t>(static_cast<double>(total) * static_cast<double>(weights[i]) /
                                 static_cast<double>(sum)));
    given += lengths[i];
  }
  // Whatever rounding left over goes to the largest file.
  auto biggest = std::max_element(lengths.begin(), lengths.end());
  if (given < total) *biggest += total - given;
  return lengths;
}

std::string MakeFilesList(Random& rng, uint64_t total, const std::string& base) {
  const uint64_t count = rng.LogBetween(2, 400);
  std::vector<uint64_t> lengths = SplitLength(rng, total, count);
  const std::vector<std::string> folders = {"Disc 1",  "Disc 2", "Extras", "Sample",        "Subs",
                                            "Artwork", "CD1",    "CD2",    "Bonus Material"};
  std::string list = "l";
  for (uint64_t i = 0; i < count; ++i) {
    std::string path = "l";
    const uint64_t depth = rng.Between(0, 2);
    for (uint64_t d = 0; d < depth; ++d) path += Bytes(rng.Pick(folders));
    char number[16];
    std::snprintf(number, sizeof number, "%03llu", static_cast<unsigned long long>(i) + 1);
    std::string file;
    Add(file, {number, " - ", std::string_view{base}.substr(0, 40), rng.Pick(kExtensions)});
    path += Bytes(file);
    path += "e";
    Add(list, {"d6:length", Int(static_cast<int64_t>(lengths[i])), "4:path", path, "e"});
  }
  return list + "e";
}

std::string MakeInfo(Random& rng, const std::string& name, bool private_flag) {
  const uint64_t content = rng.LogBetween(uint64_t{1} << 20, uint64_t{80} << 30);
  // Makers aim at a few hundred to ten thousand pieces; the piece size is a
  // power of two from 256 KiB to 16 MiB.
  const uint64_t wanted_pieces = rng.LogBetween(300, 10000);
  uint64_t piece = uint64_t{256} << 10;
  while (piece < (uint64_t{16} << 20) && content / piece > wanted_pieces) piece *= 2;
  const uint64_t pieces = (content + piece - 1) / piece;

  std::string hashes(pieces * 20, '\0');
  rng.Fill(hashes.data(), hashes.size());

  // Keys in ascending byte order, as every maker writes them.
  std::string info = "d";
  const bool multi = rng.Chance(30);
  if (multi) {
    Add(info, {"5:files", MakeFilesList(rng, content, name)});
  } else {
    Add(info, {"6:length", Int(static_cast<int64_t>(content))});
  }
  std::string shown = name;
  if (!multi) shown += rng.Pick(kExtensions);
  Add(info, {"4:name", Bytes(shown)});
  Add(info, {"12:piece length", Int(static_cast<int64_t>(piece))});
  Add(info, {"6:pieces", Bytes(hashes)});
  if (private_flag) info += "7:privatei1e";
  if (rng.Chance(30)) Add(info, {"6:source", Bytes(rng.Pick(kSources))});
  return info + "e";
}

// The URL of the old tracker, written with the scheme that this torrent
// uses: https:// or http:// in front of whatever followed the given scheme.
std::string WithScheme(const std::string& url, bool https) {
  std::string_view rest = url;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (rest.substr(0, scheme.size()) == scheme) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  return (https ? "https://" : "http://") + std::string(rest);
}

// The trackers of a torrent as tiers of URLs.
using Tiers = std::vector<std::vector<std::string>>;

// With `session_tiers`, the trackers are not written into the torrent but
// handed back, as qBittorrent keeps them apart; the draws stay the same, so
// both layouts hold the same torrents.
std::string MakeTorrent(Random& rng, const std::string& old_tracker, const std::string& name,
                        Tiers* session_tiers = nullptr) {
  const bool on_old = rng.Chance(60);
  const std::string announce =
      on_old ? WithScheme(old_tracker, rng.Chance(50)) : rng.Pick(kOtherTrackers);
  const bool private_flag = on_old ? rng.Chance(80) : rng.Chance(20);

  Tiers tiers{{announce}};
  const bool has_list = rng.Chance(35);
  if (has_list) {
    const uint64_t more = rng.Between(0, 3);
    for (uint64_t i = 0; i < more; ++i) tiers.push_back({rng.Pick(kOtherTrackers)});
  }
  std::string out = "d";
  if (session_tiers != nullptr) {
    *session_tiers = tiers;
  } else {
    Add(out, {"8:announce", Bytes(announce)});
    if (has_list) {
      out += "13:announce-listl";
      for (const std::vector<std::string>& tier : tiers) Add(out, {"l", Bytes(tier[0]), "e"});
      out += "e";
    }
  }
  if (rng.Chance(45)) {
    std::string comment;
    if (rng.Chance(50)) {
      Add(comment, {"Uploaded for the archive - ", name});
    } else {
      Add(comment, {"https://forum.example.org/t/", std::to_string(rng.Between(1, 999999))});
    }
    Add(out, {"7:comment", Bytes(comment)});
  }
  if (rng.Chance(85)) Add(out, {"10:created by", Bytes(rng.Pick(kMakers))});
  if (rng.Chance(90)) {
    Add(out, {"13:creation date", Int(static_cast<int64_t>(rng.Between(1104537600, 1767225600)))});
  }
  if (rng.Chance(20)) out += "8:encoding5:UTF-8";
  Add(out, {"4:info", MakeInfo(rng, name, private_flag)});
  if (rng.Chance(5)) {
    std::string seed = "https://seed.example.net/";
    seed += name;
    Add(out, {"8:url-listl", Bytes(seed), "e"});
  }
  return out + "e";
}

// File names must be unique within the folder; the number in front keeps
// them so and spreads them over the listing order.
std::string FileName(uint64_t index, const std::string& name) {
  char number[24];
  std::snprintf(number, sizeof number, "%07llu ", static_cast<unsigned long long>(index));
  std::string file = number + name + ".torrent";
  std::replace(file.begin(), file.end(), '/', '_');
  return file;
}

// qBittorrent's resume data for a torrent: libtorrent's keys in byte order,
// with the trackers as tiers and fields of the sizes a real one has.
std::string MakeFastresume(Random& rng, const Tiers& tiers) {
  std::string out = "d";
  Add(out, {"11:active_time", Int(static_cast<int64_t>(rng.Between(0, 90000000)))});
  Add(out, {"10:added_time", Int(static_cast<int64_t>(rng.Between(1104537600, 1767225600)))});
  Add(out, {"10:allocation6:sparse", "9:info-hash", Bytes(std::string(20, 'h'))});
  Add(out, {"6:pieces", Bytes(std::string(rng.Between(64, 4096), '\x01'))});
  Add(out, {"12:qBt-category0:", "12:qBt-savePath", Bytes("/srv/downloads/")});
  Add(out, {"9:save_path", Bytes("/srv/downloads/"), "8:trackersl"});
  for (const std::vector<std::string>& tier : tiers) {
    out += "l";
    for (const std::string& url : tier) out += Bytes(url);
    out += "e";
  }
  return out + "ee";
}

// qBittorrent names both files of a torrent by its info hash, in hex.
std::string SessionName(Random& rng) {
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 40; ++i) name.push_back(kHex[rng.Next() % 16]);
  return name;
}

bool WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int Usage() {
  std::cerr << "usage: zarvel_make_corpus SEED COUNT OLD_TRACKER_URL OUTPUT_DIR [--qbittorrent]\n"
               "writes COUNT torrent files into OUTPUT_DIR (created if missing); the same\n"
               "SEED gives the same files. Prints the file count, total bytes and the\n"
               "largest file's size. With --qbittorrent, the folder is laid out as a\n"
               "qBittorrent session: ID.torrent without trackers, ID.fastresume with them.\n";
  return 2;
}

bool ParseCount(const char* text, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string_view(argv[5]) == "--qbittorrent")) return Usage();
  const bool session = argc == 6;
  uint64_t seed = 0;
  uint64_t count = 0;
  if (!ParseCount(argv[1], seed) || !ParseCount(argv[2], count)) return Usage();
  const std::string old_tracker = argv[3];
  const std::filesystem::path dir = argv[4];

  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::cerr << "cannot create " << dir.string() << ": " << error.message() << "\n";
    return 1;
  }

  Random rng(seed);
  uint64_t total = 0;
  uint64_t largest = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Every torrent draws from its own stream, so a corpus of N files is the
    // first N files of any larger corpus with the same seed.
    Random one(rng.Next() ^ (i * 0xd1b54a32d192ed03ULL));
    const std::string name = MakeName(one);
    Tiers tiers;
    const std::string bytes = MakeTorrent(one, old_tracker, name, session ? &tiers : nullptr);
    const std::string id = session ? SessionName(one) : std::string();
    const bool written =
        session ? WriteWhole(dir / (id + ".torrent"), bytes) &&
                      WriteWhole(dir / (id + ".fastresume"), MakeFastresume(one, tiers))
                : WriteWhole(dir / FileName(i, name), bytes);
    if (!written) {
      std::cerr << "cannot write into " << dir.string() << "\n";
      return 1;
    }
    total += bytes.size();
    largest = std::max<uint64_t>(largest, bytes.size());
  }
  std::cout << "files " << count << " bytes " << total << " largest " << largest << "\n";
  return 0;
}
