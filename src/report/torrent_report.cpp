#include "report/torrent_report.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/localtime.h"
#include "torrent/info.h"

namespace zarvel {

namespace {

std::string Concat(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

// Line 4 ends with the full-width colon (U+FF1A, written as its UTF-8 bytes
// so the source's own encoding does not matter) and seven spaces.
std::string HeadText(const std::string& listed_path, const TorrentMeta& meta) {
  return Concat({"{\n File:         ", listed_path, "\n Announce:     ", meta.announce,
                 "\n Info\xEF\xBC\x9A       \n"});
}

std::string InfoLinesText(const TorrentInfo& info) {
  // A dictionary without "private" is not private.
  const bool is_private = info.is_private.value_or(false);
  return Concat({"\t\t Private:     ", is_private ? "true" : "false",
                 "\n\t\t Name:        ", info.name, "\n\t\t Source:      ", info.source,
                 "\n\t\t PieceLength: ", std::to_string(info.piece_length),
                 "\n\t\t Length:      ", std::to_string(info.length), "\n"});
}

std::string TailText(const TorrentMeta& meta) {
  return Concat({" CreationDate: ", FormatLocalRfc3339(meta.creation_date),
                 "\n Comment:      ", meta.comment, "\n CreatedBy:    ", meta.created_by, "\n}\n"});
}

}  // namespace

void PrintTorrentInfo(const std::string& listed_path, const TorrentMeta& meta, TextSink& out) {
  out.Write(HeadText(listed_path, meta));
  Result<TorrentInfo> info = DecodeTorrentInfo(meta.info);
  if (info.ok()) out.Write(InfoLinesText(info.value()));
  out.Write(TailText(meta));
}

}  // namespace zarvel
